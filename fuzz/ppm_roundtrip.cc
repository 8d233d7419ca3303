// Purpose: PPM round trips of arbitrary data. The data is compressed and
// decoded again: the stream must fit the container's output area and give
// back exactly the input. The first byte picks the order (2..16) and the
// arena (1 or 2 MB); up to 512 bytes follow it. Random data comes closest
// to filling that area at about 500 bytes (22 bytes to spare), and a longer
// input only costs time: a round trip of 3,000 random bytes takes ten times
// one of 300. (A model restart needs tens of kilobytes; the unit tests
// cover it.)
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "partexa/ppm/ppm.h"

constexpr size_t kMaxLength = 512;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  const int order = 2 + data[0] % 15;
  const int megabytes = 1 + (data[0] >> 7);
  const uint8_t* in = data + 1;
  const size_t length = std::min<size_t>(size - 1, kMaxLength);

  std::vector<uint8_t> stream(length + length / 20 + 50);
  const int32_t n = partexa::ppm::PpmCompress(in, static_cast<int32_t>(length), stream.data(),
                                              static_cast<int32_t>(stream.size()), megabytes, order);
  if (n < 4) std::abort();
  std::vector<uint8_t> back(length);
  const int32_t m = partexa::ppm::PpmDecompress(stream.data(), n, back.data(),
                                                static_cast<int32_t>(back.size()));
  if (m != static_cast<int32_t>(length)) std::abort();
  if (length != 0 && std::memcmp(back.data(), in, length) != 0) std::abort();
  return 0;
}
