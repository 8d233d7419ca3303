// The password rules of a piece set.
#include "partexa/pieceset/passwords.h"

#include <optional>

#include "partexa/pieceset/messages.h"
#include "partexa/pieceset/pieceset.h"
#include "partexa/platform/codepage.h"
#include "partexa/platform/memory.h"
#include "set_steps.h"

namespace partexa {

using Kind = PieceSetError::Kind;

std::string PasswordBytes(const std::string& utf8, long maxCharacters) {
  const long length = Utf8Length(utf8);
  if (length < 0) {
    throw WordedError(Kind::Refused, std::string(), Wording{&texts::PasswordNotUtf8, {}});
  }
  std::optional<std::string> bytes = Utf8ToCp1252(utf8);
  if (!bytes) {
    throw WordedError(Kind::Refused, std::string(), Wording{&texts::PasswordOutsideCodePage, {}});
  }
  if (static_cast<long>(bytes->size()) > maxCharacters) {
    SecureWipe(*bytes);
    throw WordedError(Kind::Refused, std::string(),
                      Wording{&texts::PasswordTooLong, {std::to_string(length), std::to_string(maxCharacters)}});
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
