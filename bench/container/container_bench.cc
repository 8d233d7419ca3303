// Throughput of one block through the level dispatch, and of the engine
// appending and reading back whole blocks in memory.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "partexa/container/plx_stream.h"

namespace {

using namespace partexa;

// The generator has a fixed seed, so each call with the same n yields the same text and the levels
// are measured on repeatable input. The size test inside the inner loop cuts the last word short,
// so the result holds exactly n bytes.
std::vector<uint8_t> TextBlock(size_t n) {
  static const char* kWords[] = {"int ", "struct ", "return ", "const ", "(void) ", "{\n", "}\n", "#define "};
  std::mt19937 rng(1);
  std::vector<uint8_t> v;
  v.reserve(n);
  while (v.size() < n) {
    for (const char* p = kWords[rng() % 8]; *p && v.size() < n; ++p) v.push_back(static_cast<uint8_t>(*p));
  }
  return v;
}

void BM_Compress(benchmark::State& state) {
  const auto level = static_cast<uint8_t>(state.range(0));
  // The block size follows the level, so time per pass is not comparable between levels; the byte
  // rate set at the end is.
  const auto block = TextBlock(static_cast<size_t>(BlockSizeForLevel(level)));
  std::vector<uint8_t> payload;
  int32_t stored = 0;
  for (auto _ : state) {
    CompressBuffer(block.data(), static_cast<int32_t>(block.size()), level, payload, stored);
    benchmark::DoNotOptimize(payload.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(block.size()));
}

void BM_Decompress(benchmark::State& state) {
  const auto level = static_cast<uint8_t>(state.range(0));
  const auto block = TextBlock(static_cast<size_t>(BlockSizeForLevel(level)));
  std::vector<uint8_t> payload, plain;
  int32_t stored = 0;
  // Packing happens once, before the timed loop, so only the unpacking is measured.
  CompressBuffer(block.data(), static_cast<int32_t>(block.size()), level, payload, stored);
  for (auto _ : state) {
    // Set afresh in each pass, so no call starts from a value left by the one before.
    int32_t expected = static_cast<int32_t>(block.size());
    DecompressBuffer(payload.data(), stored, plain, false, level, expected);
    benchmark::DoNotOptimize(plain.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(block.size()));
}

void BM_EngineRoundTrip(benchmark::State& state) {
  const auto level = static_cast<uint8_t>(state.range(0));
  const auto data = TextBlock(8 * 1048576);
  for (auto _ : state) {
    // New streams in each pass keep one round trip from adding to the container of the last; their
    // construction therefore counts in the measured time.
    MemoryStream ms, src(data), out;
    TPLXStream s(&ms, true, "", level, 0);
    s.LoadFromStream(&src);
    s.SaveToStream(&out);
    benchmark::DoNotOptimize(out.Data().data());
  }
  // The 8 MiB are counted once per pass although they are both packed and read back, so the rate
  // is that of the whole round trip.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

void Levels(benchmark::internal::Benchmark* b) {
  for (int level : {1, 2, 5, 7, 8, 9, 6, 3}) b->Arg(level);
}

BENCHMARK(BM_Compress)->Apply(Levels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decompress)->Apply(Levels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineRoundTrip)->Arg(1)->Arg(7)->Unit(benchmark::kMillisecond);

}  // namespace
