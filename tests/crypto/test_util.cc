/*
 * Turns test data into byte vectors and back into hex text for comparison, without keeping any
 * state between calls.
 */
#include "test_util.h"

#include <cstdio>
#include <stdexcept>

namespace partexa::crypto::testing {

Bytes FromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) throw std::invalid_argument("odd hex");
  Bytes out(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<uint8_t>(std::stoul(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  }
  return out;
}

std::string ToHex(const uint8_t* p, size_t n) {
  std::string s;
  // Two digits plus the terminating null that snprintf writes.
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

Bytes Pattern(size_t n, uint8_t salt) {
  Bytes b(n);
  // The cast wraps modulo 256: with salt 0, byte 36 is 255 and byte 37 is 6.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3 + salt);
  return b;
}

Bytes FromString(std::string_view s) { return Bytes(s.begin(), s.end()); }

}  // namespace partexa::crypto::testing
