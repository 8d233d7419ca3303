// The block size of `partexa-cli split --size`: sizes as people write them
// (the rule is pieceset's, shared with the window), with the decimal comma
// where the user's locale writes it.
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

// True when the locale in force writes ',' as its decimal point.
bool LocaleWritesDecimalComma();

// The bytes `text` stands for, by ParseSizeText (size_text.h); the decimal
// comma is taken too when the locale writes it ("1,5G" under es_ES).
std::optional<int64_t> ParseSizeOption(std::string_view text);

}  // namespace partexa::cli
