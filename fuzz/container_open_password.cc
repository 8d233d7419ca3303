// Purpose: hostile protected containers. The input is opened with the
// password "fuzz" (the seeds are protected with it) and read in full on two
// threads (the block pipeline, for containers of several blocks): the
// password check, the decryption and the decoders must fail cleanly on any
// input. The thread count is fixed, so that an input takes the same path on
// every machine.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "partexa/container/plx_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace partexa;
  if (size > (1u << 20)) return 0;
  MemoryStream ms(std::vector<uint8_t>(data, data + size));
  try {
    TPLXStream s(&ms, false, "fuzz", clNone, 0);
    s.SetThreads(2);
    MemoryStream out;
    s.SaveToStream(&out, false);
    if (static_cast<int64_t>(out.Data().size()) != s.GetSize()) std::abort();
  } catch (const EPLXStreamError&) {
  } catch (const StreamError&) {
  }
  return 0;
}
