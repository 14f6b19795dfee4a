/*
 * Appends each state of the lights as a line of text and flushes it, so a reader sees it at once.
 * The file pointer carries the state: while it is null, Write does nothing and Close is harmless.
 */
#include "sim/lumacastd/recorder.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>

CRecorder::~CRecorder()
{
  Close();
}

bool CRecorder::Open(const std::string& path, std::string& error)
{
  Close();
  // Append mode keeps earlier records, and "e" closes the descriptor on exec.
  m_file = std::fopen(path.c_str(), "ae");
  if (m_file == nullptr)
  {
    error = "cannot open record file " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void CRecorder::Write(int64_t nowUs, const SLightState& state, const std::vector<SLight>& lights)
{
  if (m_file == nullptr)
    return;
  std::fprintf(m_file, "t=%" PRId64, nowUs);
  if (state.client < 0)
    std::fputs(" client=- priority=-", m_file);
  else
    std::fprintf(m_file, " client=%d priority=%d", state.client, state.priority);
  // Needs three colour values per light: light 2 reads indexes 6, 7 and 8.
  for (size_t i = 0; i < lights.size(); i++)
    std::fprintf(m_file, " %s=%d,%d,%d", lights[i].name.c_str(), state.colours[i * 3], state.colours[i * 3 + 1],
                 state.colours[i * 3 + 2]);
  std::fputc('\n', m_file);
  std::fflush(m_file);
}

void CRecorder::Close()
{
  if (m_file != nullptr)
    std::fclose(m_file);
  m_file = nullptr;
}
