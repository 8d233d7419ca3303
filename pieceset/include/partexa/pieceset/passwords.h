// The password rules of a piece set: what a user may type, and the bytes
// the container is given.
#pragma once

#include <string>

namespace partexa {

// Passwords are kept as 8-bit characters of code page 1252: a split takes
// at most 16 of them, a join up to 255.
inline constexpr long kMaxSplitPasswordLength = 16;
inline constexpr long kMaxJoinPasswordLength = 255;

// The code page 1252 bytes of a UTF-8 password. PieceSetError (Refused) when
// the text is not UTF-8, holds a character outside the code page, or has
// more than `maxCharacters` characters. The message never quotes the text.
std::string PasswordBytes(const std::string& utf8, long maxCharacters);

}  // namespace partexa
