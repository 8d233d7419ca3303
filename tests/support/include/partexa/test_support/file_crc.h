// The CRC-32 (zlib's) of a whole file, read in large steps: a check that a
// multi-GiB file came back byte for byte.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "partexa/platform/file.h"

namespace partexa::test_support {

inline uint32_t FileCrc32(const std::string& path) {
  FileStream f(path, fmOpenRead);
  std::vector<uint8_t> buf(std::size_t{8} << 20);
  uLong crc = crc32(0, nullptr, 0);
  for (int32_t n; (n = f.Read(buf.data(), static_cast<int32_t>(buf.size()))) > 0;) {
    crc = crc32_z(crc, buf.data(), static_cast<z_size_t>(n));
  }
  return static_cast<uint32_t>(crc);
}

}  // namespace partexa::test_support
