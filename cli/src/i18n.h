// The language of partexa-cli's messages: English, or the user's language
// through the message catalogue (GNU gettext, domain "partexa").
#pragma once

#include <string>

#include "partexa/pieceset/messages.h"

namespace partexa::cli {

// Sets the locale from the environment and finds the catalogues: beside the
// program (BIN/../share/locale, which also serves the build tree) or where
// they were installed. When the locale asked for is not installed on the
// machine, its language is still used, on the C.UTF-8 locale.
void InitMessages();

// A text of the system in the user's language.
std::string Tr(const Text& text);
// The message of a failure of the piece-set operations in the user's
// language (as far as it is made of the system's texts).
std::string TrError(const PieceSetError& error);
// A message of partexa-cli itself (its English text is the message id) in
// the user's language.
const char* Translate(const char* english);
// The same for a message that counts something: its singular or plural
// form (or another form of the language) for `n`, through ngettext.
const char* TranslatePlural(const char* singular, const char* plural, unsigned long n);
// A counting message with its %s filled: TranslatePlural's form for `n`.
std::string SayCounted(const char* singular, const char* plural, unsigned long n,
                       std::initializer_list<std::string_view> values);

}  // namespace partexa::cli
