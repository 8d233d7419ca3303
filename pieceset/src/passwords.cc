// The password rules of a piece set.
#include "partexa/pieceset/passwords.h"

#include <optional>

#include "partexa/pieceset/pieceset.h"
#include "partexa/platform/codepage.h"
#include "partexa/platform/memory.h"
#include "set_steps.h"

namespace partexa {

using Kind = PieceSetError::Kind;

std::string PasswordBytes(const std::string& utf8, long maxCharacters) {
  const long length = Utf8Length(utf8);
  if (length < 0) {
    throw PieceSetError(Kind::Refused, std::string(), "the password is not valid UTF-8 text");
  }
  std::optional<std::string> bytes = Utf8ToCp1252(utf8);
  if (!bytes) {
    throw PieceSetError(Kind::Refused, std::string(),
                        "the password holds a character that the Western code page 1252 cannot represent; "
                        "passwords are kept in that code page so that a set opens on every system");
  }
  if (static_cast<long>(bytes->size()) > maxCharacters) {
    SecureWipe(*bytes);
    throw PieceSetError(Kind::Refused, std::string(),
                        "the password is " + std::to_string(length) + " characters long; at most " +
                            std::to_string(maxCharacters) + " are allowed");
  }
  std::string result(*bytes);  // a copy: the bytes left behind are wiped
  SecureWipe(*bytes);
  return result;
}

namespace detail {

JoinResult AskPassword(const LocatedPieceSet& set, PasswordPrompt* prompt, SecretString& password) {
  if (set.Header.HasPassword != 0) {
    std::optional<std::string> answer = prompt ? prompt->Ask() : std::nullopt;
    if (!answer) return JoinPasswordCancelled;
    const SecretString utf8(*answer);
    SecureWipe(*answer);
    // An uncompressed set carries no protected data: the password has no use.
    if (set.Header.Compressed != 0) password.Assign(PasswordBytes(utf8.Str(), kMaxJoinPasswordLength));
  }
  return JoinOk;
}

}  // namespace detail

}  // namespace partexa
