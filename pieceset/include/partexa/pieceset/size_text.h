// Block sizes as people write them, for both front ends: the size box's
// number of megabytes, a number with a unit, or the name of a medium.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace partexa {

// The largest size a text may give: far beyond any file, well within 64 bits.
inline constexpr int64_t kLargestSizeText = int64_t{1} << 62;

struct SizeTextOptions {
  // Takes ',' as the decimal point too ("1,5G", "0,5"), for a front end
  // whose user's locale writes numbers that way. '.' is taken always.
  bool DecimalComma = false;
};

// The block-size box's number rule: a text in MB with '.' as decimal point,
// independent of the locale, times 1,048,576 taken to the nearest whole
// number (ties to even). std::nullopt when the text is not a number.
// Range checks (<= 0, < 18 bytes, >= 2048 MB) are the caller's.
std::optional<int64_t> BlockSizeFromMegabytesText(std::string_view text);

// The bytes `text` stands for:
//   - a bare number is megabytes (1 MB = 1,048,576 bytes) by the size box's
//     rule above, so "1.38" is 1,447,035 bytes;
//   - a number with a suffix: K, M, G, T (also KiB, MiB, GiB, TiB) are
//     powers of 1024, KB, MB, GB, TB powers of 1000, in any case; a
//     fraction is taken to the nearest byte;
//   - a preset name: fat32 (4 GiB - 1 byte), cd (700 MiB), dvd
//     (4,700,000,000 bytes), diskette (1,447,035 bytes), in any case.
// std::nullopt when the text is none of these or beyond kLargestSizeText.
// A bare number below 18 bytes (0, -5) is given as it is: the caller
// refuses it with its own message.
std::optional<int64_t> ParseSizeText(std::string_view text, SizeTextOptions options = {});

// The names of media ParseSizeText takes, with their sizes in bytes.
struct SizePreset {
  const char* Name;
  int64_t Bytes;
};
std::span<const SizePreset> SizePresets();

}  // namespace partexa
