#pragma once
// A private deep copy of an argument vector, so that getopt's reordering never
// touches the caller's vector.

class CArguments
{
public:
  // Copies argc texts of argv. A count of 0 leaves m_argv null.
  CArguments(int argc, char** argv);
  // Frees every copied text, then the array.
  ~CArguments();

  CArguments(const CArguments&) = delete;
  CArguments& operator=(const CArguments&) = delete;

  int m_argc;
  // Exactly m_argc owned, NUL-terminated copies; no terminating null entry.
  char** m_argv;
};
