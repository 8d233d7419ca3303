// Small helpers shared by the crypto tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace partexa::crypto::testing {

using Bytes = std::vector<uint8_t>;

Bytes FromHex(std::string_view hex);
std::string ToHex(const uint8_t* p, size_t n);
inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }
// Deterministic filler: byte i = (i * 7 + 3) mod 256, shifted by `salt`.
Bytes Pattern(size_t n, uint8_t salt = 0);
Bytes FromString(std::string_view s);

}  // namespace partexa::crypto::testing
