#include "sim/lightproto/linebuffer.h"

#include <cstring>

CLineBuffer::CLineBuffer(size_t capacity) : m_data(capacity) {}

bool CLineBuffer::HasLine() const
{
  return std::memchr(m_data.data() + m_start, '\n', m_used - m_start) != nullptr;
}

void CLineBuffer::Compact()
{
  if (m_start == 0)
    return;
  std::memmove(m_data.data(), m_data.data() + m_start, m_used - m_start);
  m_used -= m_start;
  m_start = 0;
}

bool CLineBuffer::NextLine(std::string_view& line)
{
  // The previous line handed out is dropped only now, so its view stayed
  // valid until this call.
  Compact();
  const char* begin = m_data.data();
  const char* end = static_cast<const char*>(std::memchr(begin, '\n', m_used));
  if (end == nullptr)
    return false;
  size_t length = static_cast<size_t>(end - begin);
  m_start = length + 1;
  if (length > 0 && begin[length - 1] == '\r')
    length--;
  line = std::string_view(begin, length);
  return true;
}
