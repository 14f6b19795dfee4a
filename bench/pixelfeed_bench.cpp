// What feeding one 160 x 160 frame to the client library costs, through an
// entry point that does nothing: the daemon's own share of a frame.

#include "app/pixelfeed.h"
#include "capture/capturedevice.h"
#include "client/clientlibrary.h"
#include "flags/flagmanager.h"

#include <benchmark/benchmark.h>

#include <vector>

CFlagManagerAML g_flagmanager;

namespace
{

// Kept out of line, as a call into the loaded library is.
__attribute__((noinline)) void IgnorePixel(void* handle, int x, int y, int* rgb)
{
  benchmark::DoNotOptimize(handle);
  benchmark::DoNotOptimize(x);
  benchmark::DoNotOptimize(y);
  benchmark::DoNotOptimize(rgb);
}

void FeedOneFrame(benchmark::State& state)
{
  std::vector<unsigned char> frame(kFrameBytes);
  for (size_t i = 0; i < frame.size(); i++)
    frame[i] = static_cast<unsigned char>(i * 7);
  lumacast_addpixelxy = IgnorePixel;
  void* handle = &frame;

  for (auto _ : state)
  {
    FeedPixels(handle, frame.data());
    benchmark::ClobberMemory();
  }
  const int pixels = kFrameWidth * kFrameHeight;
  state.SetItemsProcessed(state.iterations() * pixels);
  state.counters["ns_per_pixel"] = benchmark::Counter(static_cast<double>(state.iterations()) * pixels,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(FeedOneFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
