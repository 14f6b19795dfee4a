// A frame through a connected handle allocates nothing: pixels, the
// reduction, the send and the reply all go through buffers sized up front.
#include "sim/lumacast/lumacast.h"
#include "sim/lumacastd/serverprocess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

// The count comes from replacing the global allocation functions, which the
// address sanitizer does itself; under it the test is skipped.
#if defined(__SANITIZE_ADDRESS__)
#define LUMACAST_COUNT_ALLOCATIONS 0
#else
#define LUMACAST_COUNT_ALLOCATIONS 1
#endif

namespace
{
std::atomic<long> g_allocations{0};
}

#if LUMACAST_COUNT_ALLOCATIONS
// The replacements pair malloc with free; GCC, seeing them inlined into code
// that calls new, would take that for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size)
{
  g_allocations++;
  if (void* memory = std::malloc(size ? size : 1))
    return memory;
  throw std::bad_alloc();
}
void* operator new[](size_t size)
{
  return operator new(size);
}
void operator delete(void* memory) noexcept
{
  std::free(memory);
}
void operator delete(void* memory, size_t) noexcept
{
  std::free(memory);
}
void operator delete[](void* memory) noexcept
{
  std::free(memory);
}
void operator delete[](void* memory, size_t) noexcept
{
  std::free(memory);
}
#endif

TEST(LightClientMemory, AllocatesNothingPerFrame)
{
  if (!LUMACAST_COUNT_ALLOCATIONS)
    GTEST_SKIP() << "allocations are not counted under the address sanitizer";
  CServerProcess server;
  ASSERT_TRUE(server.Start());
  long start = g_allocations.load();
  void* handle = lumacast_init();
  ASSERT_EQ(lumacast_connect(handle, nullptr, server.Port(), 5000000), 1) << lumacast_geterror(handle);
  ASSERT_GT(g_allocations.load(), start);  // the count sees the handle and its buffers
  lumacast_setscanrange(handle, 160, 160);
  ASSERT_EQ(lumacast_setpriority(handle, 100), 1);
  long before = 0;
  bool sent = true;
  for (int frame = 0; frame < 4; frame++)
  {
    if (frame == 1)
      before = g_allocations.load();  // the first frame may warm up the C library
    for (int y = 159; y >= 0; y--)
      for (int x = 0; x < 160; x++)
      {
        int rgb[3] = {x, y, frame};
        lumacast_addpixelxy(handle, x, y, rgb);
      }
    sent = sent && lumacast_sendrgb(handle, 1, nullptr) == 1;
  }
  long during = g_allocations.load() - before;
  EXPECT_TRUE(sent) << lumacast_geterror(handle);
  EXPECT_EQ(during, 0);
  lumacast_destroy(handle);
}
