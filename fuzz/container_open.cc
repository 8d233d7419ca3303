// Purpose: hostile containers read without a password. The input is opened
// as a container and read in full, strictly on one thread and on two (the
// block pipeline, for containers of several blocks), and with
// ignore-errors. Both strict reads must agree: the same bytes, or both a
// clean failure. Any other outcome is a fault: a crash, a hang, an
// out-of-bounds access or an oversized allocation.
//
// The thread counts are fixed, so that an input takes the same path on
// every machine and no input pays for a pool of one thread per core.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "partexa/container/plx_stream.h"

namespace {

using namespace partexa;

// The whole content read strictly, or nothing when the read fails cleanly.
std::optional<std::vector<uint8_t>> ReadStrictly(TPLXStream& s, int threads) {
  s.SetThreads(threads);
  MemoryStream out;
  try {
    s.SaveToStream(&out, false);
  } catch (const EPLXStreamError&) {
    return std::nullopt;
  } catch (const StreamError&) {
    return std::nullopt;
  }
  if (static_cast<int64_t>(out.Data().size()) != s.GetSize()) std::abort();
  return out.Data();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  MemoryStream ms(std::vector<uint8_t>(data, data + size));
  try {
    TPLXStream s(&ms, false, "", clNone, 0);
    const std::optional<std::vector<uint8_t>> serial = ReadStrictly(s, 1);
    if (ReadStrictly(s, 2) != serial) std::abort();
    s.SetThreads(2);
    MemoryStream lenient;
    s.SaveToStream(&lenient, true);
    if (static_cast<int64_t>(lenient.Data().size()) != s.GetSize()) std::abort();
  } catch (const EPLXStreamError&) {
  } catch (const StreamError&) {
  }
  return 0;
}
