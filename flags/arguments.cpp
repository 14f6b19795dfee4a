/*
 * Copies an argument vector text by text and frees the copies; a negative count is treated as 0.
 */
#include "flags/arguments.h"

#include <cstring>

CArguments::CArguments(int argc, char** argv) : m_argc(argc > 0 ? argc : 0), m_argv(nullptr)
{
  if (m_argc == 0)
    return;

  m_argv = new char*[m_argc];
  for (int i = 0; i < m_argc; i++)
  {
    size_t length = strlen(argv[i]);
    m_argv[i] = new char[length + 1];
    memcpy(m_argv[i], argv[i], length + 1);
  }
}

CArguments::~CArguments()
{
  for (int i = 0; i < m_argc; i++)
    delete[] m_argv[i];
  // After a count of 0 this deletes null, which does nothing.
  delete[] m_argv;
}
