#pragma once
// The owner of one open file descriptor.

// Holds a descriptor, or a negative number (-1) for none, and closes it when it goes or when it
// is given another one. Not copyable.
class CFileDescriptor
{
  public:
    CFileDescriptor() = default;
    explicit CFileDescriptor(int fd) : m_fd(fd) {}
    ~CFileDescriptor();
    CFileDescriptor(const CFileDescriptor&) = delete;
    CFileDescriptor& operator=(const CFileDescriptor&) = delete;

    // The descriptor held, negative when none.
    int Get() const { return m_fd; }
    bool IsOpen() const { return m_fd >= 0; }

    // Closes the descriptor held, if any, and takes fd (which may be -1).
    void Reset(int fd = -1);

  private:
    int m_fd = -1;
};
