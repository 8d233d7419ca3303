// chainXor throughput as the container uses it: a fresh cipher keyed from a
// password for every 1 MiB buffer, processed in place.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "partexa/crypto/cipher.h"

namespace {

using partexa::crypto::RijndaelHardwareAvailable;
using partexa::crypto::RijndaelUseHardware;
using partexa::crypto::TCipher_Rijndael;

constexpr int32_t kBufferSize = 1 << 20;
const std::string kPassword = "benchmark password";

std::vector<uint8_t> Buffer() {
  std::vector<uint8_t> b(kBufferSize);
  // The cast keeps the low byte: indexes 0, 1 and 2 give 7, 138 and 13 (269 - 256). As 131 is odd,
  // all 256 byte values occur before the pattern repeats.
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 131 + 7);
  return b;
}

// Argument: 1 = AES instructions, 0 = table method.
bool SelectPath(benchmark::State& state) {
  const bool hw = state.range(0) != 0;
  // Checked before switching, so a machine without the instructions reports a skipped run instead
  // of table timings under the hw label. On false the caller must return without entering its
  // loop.
  if (hw && !RijndaelHardwareAvailable()) {
    state.SkipWithError("no AES instructions");
    return false;
  }
  RijndaelUseHardware(hw);
  return true;
}

void BM_ChainXorEncrypt(benchmark::State& state) {
  if (!SelectPath(state)) return;
  std::vector<uint8_t> buf = Buffer();
  for (auto _ : state) {
    // Built inside the loop, so the key setup from the password is part of the measured time. Each
    // pass encrypts the output of the one before.
    TCipher_Rijndael cipher(kPassword, nullptr);
    cipher.EncryptBuffer(buf.data(), buf.data(), kBufferSize);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kBufferSize});
  RijndaelUseHardware(true);
}

void BM_ChainXorDecrypt(benchmark::State& state) {
  if (!SelectPath(state)) return;
  std::vector<uint8_t> buf = Buffer();
  for (auto _ : state) {
    TCipher_Rijndael cipher(kPassword, nullptr);
    // The buffer never held encrypted data; the output is not checked, since only the speed
    // matters here.
    cipher.DecryptBuffer(buf.data(), buf.data(), kBufferSize);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kBufferSize});
  RijndaelUseHardware(true);
}

BENCHMARK(BM_ChainXorEncrypt)->ArgName("hw")->Arg(1)->Arg(0)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_ChainXorDecrypt)->ArgName("hw")->Arg(1)->Arg(0)->MinTime(1.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
