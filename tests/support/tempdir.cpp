/*
 * Creates a uniquely named directory and ties its life to the object's.
 */
#include "tests/support/tempdir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

CTempDir::CTempDir()
{
  std::string pattern = (std::filesystem::temp_directory_path() / "lumacast-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data()))
    throw std::runtime_error("mkdtemp failed");
  m_path = buffer.data();
}

CTempDir::~CTempDir()
{
  std::error_code ignored;
  // The error code overload reports failure without throwing a filesystem error out of the
  // destructor.
  std::filesystem::remove_all(m_path, ignored);
}

std::string CTempDir::Write(const std::string& name, const std::string& content) const
{
  std::filesystem::path path = File(name);
  std::filesystem::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
  return path.string();
}
