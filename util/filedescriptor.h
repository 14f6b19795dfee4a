#pragma once
// File descriptors: the owner of one open descriptor, and the standard three.

// Holds a descriptor, or a negative number (-1) for none, and closes it when it goes or when it
// is given another one. Not copyable; moving hands the descriptor over and leaves none behind.
class CFileDescriptor
{
public:
  CFileDescriptor() = default;
  explicit CFileDescriptor(int fd) : m_fd(fd) {}
  ~CFileDescriptor();
  CFileDescriptor(const CFileDescriptor&) = delete;
  CFileDescriptor& operator=(const CFileDescriptor&) = delete;
  CFileDescriptor(CFileDescriptor&& other) noexcept : m_fd(other.Release()) {}
  // Closes the descriptor held, if any, and takes over the other's.
  CFileDescriptor& operator=(CFileDescriptor&& other) noexcept;

  // The descriptor held, negative when none.
  int Get() const { return m_fd; }
  bool IsOpen() const { return m_fd >= 0; }

  // Closes the descriptor held, if any, and takes fd (which may be -1).
  void Reset(int fd = -1);

  // Gives up the descriptor without closing it: the caller owns it now, and
  // none is held. Returns it (negative when none was held).
  [[nodiscard]] int Release();

private:
  int m_fd = -1;
};

// Opens /dev/null onto each of the standard descriptors 0, 1 and 2 that is
// closed, so that no file, device or socket opened later becomes standard
// input, output or error and receives the program's messages. 0 and 1 are
// opened for reading only: writes to standard output still fail (EBADF) as
// on the closed descriptor, so a line that cannot be written is still noticed
// (-g); 2 is opened for writing, and error messages go nowhere. A descriptor
// that /dev/null cannot be opened onto stays closed.
void OpenClosedStandardDescriptors();
