// Opens arbitrary bytes as a container without a password and reads all of
// it, strictly and with ignore-errors. Any outcome but a clean exception is a
// fault: a crash, a hang, an out-of-bounds access or an oversized allocation.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "partexa/container/plx_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace partexa;
  if (size > (1u << 20)) return 0;
  MemoryStream ms(std::vector<uint8_t>(data, data + size));
  try {
    TPLXStream s(&ms, false, "", clNone, 0);
    MemoryStream strict;
    try {
      s.SaveToStream(&strict, false);
      if (static_cast<int64_t>(strict.Data().size()) != s.GetSize()) std::abort();
    } catch (const EPLXStreamError&) {
    } catch (const StreamError&) {
    }
    MemoryStream lenient;
    s.SaveToStream(&lenient, true);
    if (static_cast<int64_t>(lenient.Data().size()) != s.GetSize()) std::abort();
  } catch (const EPLXStreamError&) {
  } catch (const StreamError&) {
  }
  return 0;
}
