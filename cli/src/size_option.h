// The block size of `partexa-cli split --size`: sizes as people write them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace partexa::cli {

// The forms --size accepts, for --help and for the message of a size that
// is none of them.
inline constexpr const char* kSizeForms =
    "a number of megabytes with '.' as decimal point (1.38, 7, 0.5); a number with K, M, G or T "
    "(1024-based: 100M, 1.5G) or KB, MB, GB, TB (1000-based: 25MB); or fat32 (4 GiB - 1 byte), "
    "cd (700 MiB), dvd (4,700,000,000 bytes), diskette (1,447,035 bytes)";

// The largest size taken: far beyond any file, well within 64 bits.
inline constexpr int64_t kLargestSizeOption = int64_t{1} << 62;

// The bytes `text` stands for:
//   - a bare number is megabytes (1 MB = 1,048,576 bytes) by the window's
//     rule, so "1.38" is 1,447,035 bytes;
//   - a number with a suffix: K, M, G, T (also KiB, MiB, GiB, TiB) are
//     powers of 1024, KB, MB, GB, TB powers of 1000, in any case; a
//     fraction is taken to the nearest byte;
//   - a preset name: fat32, cd, dvd, diskette (in any case).
// std::nullopt when the text is none of these or beyond kLargestSizeOption.
// A bare number below 18 bytes (0, -5) is given as it is: the split
// refuses it with its own message.
std::optional<int64_t> ParseSizeOption(std::string_view text);

}  // namespace partexa::cli
