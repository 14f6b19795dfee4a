// The symbols the preloaded library puts in front of the C library: open and
// its variants, ioctl, pread and its variants, close. A call about one of the
// emulated device nodes or descriptors goes to the emulator; every other call
// goes on to the next definition (dlsym RTLD_NEXT), normally the C library.

#include "sim/amlogic/deviceemulator.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <new>

// The dynamic linker binds a program's calls by plain symbol name, so each wrapper needs C linkage
// and must stay visible even when the library is built with hidden symbols.
#define AMLSIM_EXPORT extern "C" __attribute__((visibility("default")))

// Declares `mode` and takes it from the variable arguments after `flags` when
// the flags say that one was passed.
#define AMLSIM_TAKE_MODE(flags, mode)                                                                            \
  mode_t mode = 0;                                                                                               \
  if (NeedsMode(flags))                                                                                          \
  {                                                                                                              \
    va_list arguments;                                                                                           \
    va_start(arguments, flags);                                                                                  \
    mode = static_cast<mode_t>(va_arg(arguments, int));                                                          \
    va_end(arguments);                                                                                           \
  }

namespace
{

// The next definitions of the five required functions, filled in by Init. The pointers are null
// until Emulator() has run once.
amlsim::CSystemCalls g_calls;
amlsim::CDeviceEmulator* g_emulator = nullptr;
// Guards Init: when several threads make their first call together, one runs it and the others
// wait until it has finished.
pthread_once_t g_once = PTHREAD_ONCE_INIT;
// Raw bytes have no destructor, so the emulator built here is never torn down and calls made while
// the process exits still find it.
alignas(amlsim::CDeviceEmulator) unsigned char g_storage[sizeof(amlsim::CDeviceEmulator)];

using OpenFunction = int (*)(const char*, int, ...);
using OpenatFunction = int (*)(int, const char*, int, ...);
using Open2Function = int (*)(const char*, int);
using Openat2Function = int (*)(int, const char*, int);
using PreadFunction = ssize_t (*)(int, void*, size_t, off_t);
using Pread64Function = ssize_t (*)(int, void*, size_t, off64_t);
using PreadChkFunction = ssize_t (*)(int, void*, size_t, off_t, size_t);

Open2Function g_open2 = nullptr;
Open2Function g_open64_2 = nullptr;
Openat2Function g_openat2 = nullptr;
Openat2Function g_openat64_2 = nullptr;
OpenFunction g_open64 = nullptr;
OpenatFunction g_openat64 = nullptr;
Pread64Function g_pread64 = nullptr;
PreadChkFunction g_preadchk = nullptr;
PreadChkFunction g_pread64chk = nullptr;
using ReadFunction = ssize_t (*)(int, void*, size_t);
using ReadChkFunction = ssize_t (*)(int, void*, size_t, size_t);
ReadFunction g_read = nullptr;
ReadChkFunction g_readchk = nullptr;

// RTLD_NEXT searches the libraries after this one, so the result is not the wrapper of the same
// name, which would call itself forever. T must match the real signature because the cast checks
// nothing. The result is null when the symbol is not found.
template <typename T>
T Next(const char* name)
{
  return reinterpret_cast<T>(dlsym(RTLD_NEXT, name));
}

// Resolves the C library's entry points and builds the emulator. The emulator
// lives in static storage built here, not in a global with a constructor, so a
// call that arrives before this library's initialisers ran still finds it.
void Init()
{
  g_calls.m_open = Next<OpenFunction>("open");
  g_calls.m_openat = Next<OpenatFunction>("openat");
  g_calls.m_close = Next<int (*)(int)>("close");
  g_calls.m_ioctl = Next<int (*)(int, unsigned long, ...)>("ioctl");
  g_calls.m_pread = Next<PreadFunction>("pread");
  g_open2 = Next<Open2Function>("__open_2");
  g_open64_2 = Next<Open2Function>("__open64_2");
  g_openat2 = Next<Openat2Function>("__openat_2");
  g_openat64_2 = Next<Openat2Function>("__openat64_2");
  g_open64 = Next<OpenFunction>("open64");
  g_openat64 = Next<OpenatFunction>("openat64");
  g_pread64 = Next<Pread64Function>("pread64");
  g_preadchk = Next<PreadChkFunction>("__pread_chk");
  g_pread64chk = Next<PreadChkFunction>("__pread64_chk");
  g_read = Next<ReadFunction>("read");
  g_readchk = Next<ReadChkFunction>("__read_chk");
  if (g_calls.m_open == nullptr || g_calls.m_openat == nullptr || g_calls.m_close == nullptr ||
      g_calls.m_ioctl == nullptr || g_calls.m_pread == nullptr || g_read == nullptr)
  {
    static const char message[] = "amlsim: the C library's open, openat, close, ioctl, pread or read not found\n";
    ssize_t written = write(2, message, sizeof(message) - 1);
    (void)written;
    abort();
  }
  g_emulator = new (g_storage) amlsim::CDeviceEmulator();
  g_emulator->Init(g_calls);
}

// The way to the emulator for the wrappers. The first call runs Init, which also fills g_calls and
// the optional pointers; later calls only pay for the pthread_once check.
amlsim::CDeviceEmulator& Emulator()
{
  pthread_once(&g_once, Init);
  return *g_emulator;
}

// O_TMPFILE consists of several bits and shares one with O_DIRECTORY, so all of them must be
// compared. Testing for any common bit would take a plain O_DIRECTORY open for one with a mode and
// read an argument that was never passed.
bool NeedsMode(int flags)
{
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// An emulated node is matched by the path exactly as given; for openat only
// when the path is absolute or relative to the working directory.
bool Emulated(int dirfd, const char* path)
{
  if (path == nullptr)
    return false;
  if (path[0] != '/' && dirfd != AT_FDCWD)
    return false;
  return Emulator().Handles(path);
}

// Calls the next definition of a variant, or the plain function when the
// C library has no such variant.
int OpenNext(OpenFunction variant, const char* path, int flags, mode_t mode)
{
  // The mode can be passed every time: open reads it only when the flags ask for one, and
  // otherwise it is the unused 0 from AMLSIM_TAKE_MODE.
  return (variant != nullptr ? variant : g_calls.m_open)(path, flags, mode);
}

int OpenatNext(OpenatFunction variant, int dirfd, const char* path, int flags, mode_t mode)
{
  return (variant != nullptr ? variant : g_calls.m_openat)(dirfd, path, flags, mode);
}

// The fortified calls' check: a count larger than the buffer aborts, as the
// C library's own check does.
void CheckFits(size_t count, size_t size, const char* message, size_t length)
{
  if (count <= size)
    return;
  ssize_t written = write(2, message, length);
  (void)written;
  abort();
}

ssize_t PreadChecked(PreadChkFunction variant, int fd, void* buffer, size_t count, off_t offset, size_t size)
{
  amlsim::CDeviceEmulator& emulator = Emulator();
  if (emulator.Owns(fd))
  {
    static const char message[] = "amlsim: buffer overflow detected in pread\n";
    CheckFits(count, size, message, sizeof(message) - 1);
    ssize_t result = 0;
    if (emulator.Pread(fd, buffer, count, offset, result))
      return result;
  }
  if (variant != nullptr)
    return variant(fd, buffer, count, offset, size);
  return g_calls.m_pread(fd, buffer, count, offset);
}

}  // namespace

AMLSIM_EXPORT int open(const char* path, int flags, ...)
{
  AMLSIM_TAKE_MODE(flags, mode);
  // An emulated open uses the path and flags only; the mode matters just for the call that is
  // passed on.
  if (Emulated(AT_FDCWD, path))
    return Emulator().Open(path, flags);
  return g_calls.m_open(path, flags, mode);
}

AMLSIM_EXPORT int open64(const char* path, int flags, ...)
{
  AMLSIM_TAKE_MODE(flags, mode);
  if (Emulated(AT_FDCWD, path))
    return Emulator().Open(path, flags);
  return OpenNext(g_open64, path, flags, mode);
}

AMLSIM_EXPORT int openat(int dirfd, const char* path, int flags, ...)
{
  AMLSIM_TAKE_MODE(flags, mode);
  if (Emulated(dirfd, path))
    return Emulator().Open(path, flags);
  return g_calls.m_openat(dirfd, path, flags, mode);
}

AMLSIM_EXPORT int openat64(int dirfd, const char* path, int flags, ...)
{
  AMLSIM_TAKE_MODE(flags, mode);
  if (Emulated(dirfd, path))
    return Emulator().Open(path, flags);
  return OpenatNext(g_openat64, dirfd, path, flags, mode);
}

// Fortified builds call this form when open is written without a mode, so there is none to take or
// forward. The three functions after it follow the same pattern.
AMLSIM_EXPORT int __open_2(const char* path, int flags)
{
  if (Emulated(AT_FDCWD, path))
    return Emulator().Open(path, flags);
  return g_open2 != nullptr ? g_open2(path, flags) : g_calls.m_open(path, flags);
}

AMLSIM_EXPORT int __open64_2(const char* path, int flags)
{
  if (Emulated(AT_FDCWD, path))
    return Emulator().Open(path, flags);
  return g_open64_2 != nullptr ? g_open64_2(path, flags) : g_calls.m_open(path, flags);
}

AMLSIM_EXPORT int __openat_2(int dirfd, const char* path, int flags)
{
  if (Emulated(dirfd, path))
    return Emulator().Open(path, flags);
  return g_openat2 != nullptr ? g_openat2(dirfd, path, flags) : g_calls.m_openat(dirfd, path, flags);
}

AMLSIM_EXPORT int __openat64_2(int dirfd, const char* path, int flags)
{
  if (Emulated(dirfd, path))
    return Emulator().Open(path, flags);
  return g_openat64_2 != nullptr ? g_openat64_2(dirfd, path, flags) : g_calls.m_openat(dirfd, path, flags);
}

AMLSIM_EXPORT int ioctl(int fd, unsigned long request, ...)
{
  va_list arguments;
  va_start(arguments, request);
  // The type of the third argument depends on the request. On Linux an unsigned long holds either
  // a pointer or an integer, so the value can be handed on without knowing which it is.
  unsigned long argument = va_arg(arguments, unsigned long);
  va_end(arguments);
  amlsim::CDeviceEmulator& emulator = Emulator();
  int result = 0;
  // Two answers come back: the return value says whether the emulator dealt with the request, and
  // result holds what the caller gets. They are separate because a failing result such as -1 is
  // also a valid emulated answer.
  if (emulator.Owns(fd) && emulator.Ioctl(fd, request, argument, result))
    return result;
  return g_calls.m_ioctl(fd, request, argument);
}

AMLSIM_EXPORT ssize_t pread(int fd, void* buffer, size_t count, off_t offset)
{
  amlsim::CDeviceEmulator& emulator = Emulator();
  ssize_t result = 0;
  if (emulator.Owns(fd) && emulator.Pread(fd, buffer, count, offset, result))
    return result;
  return g_calls.m_pread(fd, buffer, count, offset);
}

AMLSIM_EXPORT ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset)
{
  amlsim::CDeviceEmulator& emulator = Emulator();
  ssize_t result = 0;
  if (emulator.Owns(fd) && emulator.Pread(fd, buffer, count, static_cast<off_t>(offset), result))
    return result;
  // g_pread64 is preferred because it takes the offset as off64_t; the emulator and the plain
  // pread receive it converted to off_t.
  if (g_pread64 != nullptr)
    return g_pread64(fd, buffer, count, offset);
  return g_calls.m_pread(fd, buffer, count, static_cast<off_t>(offset));
}

AMLSIM_EXPORT ssize_t __pread_chk(int fd, void* buffer, size_t count, off_t offset, size_t size)
{
  return PreadChecked(g_preadchk, fd, buffer, count, offset, size);
}

AMLSIM_EXPORT ssize_t __pread64_chk(int fd, void* buffer, size_t count, off64_t offset, size_t size)
{
  return PreadChecked(g_pread64chk, fd, buffer, count, static_cast<off_t>(offset), size);
}

AMLSIM_EXPORT ssize_t read(int fd, void* buffer, size_t count)
{
  amlsim::CDeviceEmulator& emulator = Emulator();
  ssize_t result = 0;
  if (emulator.Owns(fd) && emulator.Read(fd, buffer, count, result))
    return result;
  return g_read(fd, buffer, count);
}

AMLSIM_EXPORT ssize_t __read_chk(int fd, void* buffer, size_t count, size_t size)
{
  amlsim::CDeviceEmulator& emulator = Emulator();
  ssize_t result = 0;
  if (emulator.Owns(fd))
  {
    static const char message[] = "amlsim: buffer overflow detected in read\n";
    CheckFits(count, size, message, sizeof(message) - 1);
    if (emulator.Read(fd, buffer, count, result))
      return result;
  }
  if (g_readchk != nullptr)
    return g_readchk(fd, buffer, count, size);
  return g_read(fd, buffer, count);
}

AMLSIM_EXPORT int close(int fd)
{
  amlsim::CDeviceEmulator& emulator = Emulator();
  int result = 0;
  // The real close is called only if the descriptor is not the emulator's or its Close returns
  // false, so a close that the emulator has dealt with is not repeated here.
  if (emulator.Owns(fd) && emulator.Close(fd, result))
    return result;
  return g_calls.m_close(fd);
}

// Lets a program (a test) see that the emulation is loaded.
AMLSIM_EXPORT int amlsim_loaded()
{
  return 1;
}
