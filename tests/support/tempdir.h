#pragma once
// A temporary directory for tests, removed with its contents when the object
// goes.

#include <string>

class CTempDir
{
public:
  // Makes a fresh directory below the system's temporary directory ($TMPDIR
  // when set). Throws std::runtime_error when it cannot be made.
  CTempDir();
  ~CTempDir();
  CTempDir(const CTempDir&) = delete;
  CTempDir& operator=(const CTempDir&) = delete;

  const std::string& Path() const { return m_path; }
  // Path of a file in the directory; name may hold subfolders.
  std::string File(const std::string& name) const { return m_path + "/" + name; }
  // Writes a file in the directory, creating the subfolders that name
  // holds, and returns its path.
  std::string Write(const std::string& name, const std::string& content) const;

private:
  std::string m_path;
};
