#pragma once
// CLineBuffer: collects bytes from a stream socket and hands out whole lines.
//
// The buffer has a fixed capacity chosen at construction and never grows, so
// a peer cannot make it allocate. A line longer than the capacity is reported
// as an overflow; the caller then drops the peer.

#include <cstddef>
#include <string_view>
#include <vector>

class CLineBuffer
{
public:
  // capacity: the longest line accepted, its "\n" included.
  explicit CLineBuffer(size_t capacity);

  // Where the next bytes go and how many fit; call Commit with the count
  // actually written there.
  char* WritePointer() { return m_data.data() + m_used; }
  size_t WriteSpace() const { return m_data.size() - m_used; }
  void Commit(size_t count) { m_used += count; }

  // Takes the next whole line out of the buffer, without its "\n" (and
  // without a "\r" before it). The view stays valid until the next call of
  // any method. Returns false when no whole line is buffered.
  bool NextLine(std::string_view& line);

  // True when the buffer is full without holding a whole line: the peer sent
  // a line over the limit.
  bool Overflowed() const { return m_used == m_data.size() && m_data.size() > 0 && !HasLine(); }

  // True when bytes of an unfinished line are buffered.
  bool HasPartialLine() const { return m_used > m_start; }

  void Clear() { m_used = m_start = 0; }

private:
  bool HasLine() const;
  void Compact();

  std::vector<char> m_data;
  size_t m_used = 0;   // bytes held
  size_t m_start = 0;  // start of the first unconsumed byte
};
