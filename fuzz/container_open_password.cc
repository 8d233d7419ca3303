// Opens arbitrary bytes as a container with the password "fuzz" (the seeds
// are protected with it) and reads all of it: the password check, the
// decryption and the decoders must fail cleanly on any input.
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
    MemoryStream out;
    s.SaveToStream(&out, false);
    if (static_cast<int64_t>(out.Data().size()) != s.GetSize()) std::abort();
  } catch (const EPLXStreamError&) {
  } catch (const StreamError&) {
  }
  return 0;
}
