// The Western Windows code page 1252, in which the file formats keep their
// 8-bit texts (passwords among them), and UTF-8, which Linux uses.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace partexa {

// UTF-8 to code page 1252. std::nullopt when the text is not valid UTF-8 or
// holds a character that the code page cannot represent.
std::optional<std::string> Utf8ToCp1252(std::string_view utf8);

// Code page 1252 to UTF-8 (every byte has a meaning; the five unassigned
// positions map to the C1 controls of the same number).
std::string Cp1252ToUtf8(std::string_view cp1252);

// Number of characters of a UTF-8 text (code points), or -1 when invalid.
long Utf8Length(std::string_view utf8);

}  // namespace partexa
