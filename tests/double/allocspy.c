/* A preloaded library for tests: counts the heap allocations of the process
 * it is loaded into, and makes allocations of one size fail on request.
 *
 *   allocspy_count()        the number of allocations so far (exported; the
 *                           client library test double logs it at each send)
 *   ALLOCSPY_FAIL_SIZE=N    the first allocation of exactly N bytes returns null
 *
 * It forwards to the C library's own allocator entry points. */

#include <errno.h>
#include <stddef.h>
#include <stdlib.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* pointer, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

static volatile long g_count;
static long g_failsize = -2; /* -2: not read yet, -1: none or done */

#define EXPORT __attribute__((visibility("default")))

EXPORT long allocspy_count(void)
{
  return __atomic_load_n(&g_count, __ATOMIC_RELAXED);
}

static int Refused(size_t size)
{
  if (g_failsize == -2)
  {
    /* getenv does not allocate. */
    const char* text = getenv("ALLOCSPY_FAIL_SIZE");
    g_failsize = text ? strtol(text, NULL, 10) : -1;
  }
  __atomic_add_fetch(&g_count, 1, __ATOMIC_RELAXED);
  if (g_failsize < 0 || (size_t)g_failsize != size)
    return 0;
  g_failsize = -1;
  return 1;
}

EXPORT void* malloc(size_t size)
{
  if (Refused(size))
  {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_malloc(size);
}

EXPORT void* calloc(size_t count, size_t size)
{
  if (Refused(count * size))
  {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_calloc(count, size);
}

EXPORT void* realloc(void* pointer, size_t size)
{
  if (Refused(size))
  {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_realloc(pointer, size);
}

EXPORT void* memalign(size_t alignment, size_t size)
{
  if (Refused(size))
  {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_memalign(alignment, size);
}

EXPORT void* aligned_alloc(size_t alignment, size_t size)
{
  return memalign(alignment, size);
}

EXPORT int posix_memalign(void** result, size_t alignment, size_t size)
{
  void* pointer = memalign(alignment, size);
  if (!pointer)
    return ENOMEM;
  *result = pointer;
  return 0;
}
