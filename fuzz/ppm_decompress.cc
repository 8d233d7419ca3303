// Feeds arbitrary bytes to the PPM decoder: it must return without a crash,
// a hang or an access outside its input and output areas, whatever the
// stream says. The arena field of the header is narrowed to 1..4 MB so that
// each input runs fast and the model restarts often.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "partexa/ppm/ppm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // An exact-size copy, so that any read past the end is caught.
  auto stream = std::make_unique<uint8_t[]>(size == 0 ? 1 : size);
  for (size_t i = 0; i < size; ++i) stream[i] = data[i];
  if (size >= 2) {
    stream[0] &= 0x3F;
    stream[1] &= 0xF0;
  }
  constexpr size_t kCapacity = 1 << 16;
  std::vector<uint8_t> out(kCapacity);
  const int32_t n = partexa::ppm::PpmDecompress(stream.get(), static_cast<int32_t>(size),
                                                out.data(), static_cast<int32_t>(kCapacity));
  if (n < 0 || static_cast<size_t>(n) > kCapacity) std::abort();
  return 0;
}
