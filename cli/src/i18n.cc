/*
 * Chooses the locale and the folder of the catalogues once, then looks messages up in a single
 * gettext domain. InitMessages has to come before the lookups, which give the English text until a
 * locale and a catalogue are in place. It can also change the LANGUAGE variable of the process, so
 * it belongs before any threads start.
 */
#include "i18n.h"

#include "common.h"

#include <libintl.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

namespace partexa::cli {

namespace {

constexpr const char* kDomain = "partexa";

std::string CatalogueFolder() {
  char self[4096];
  // readlink adds no terminating zero, so the length it returns sets the end of the string.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string path(self, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos) {
      // /usr/bin/partexa-cli gives /usr/bin/../share/locale.
      const std::string beside = path.substr(0, slash) + "/../share/locale";
      if (IsFolder(beside)) return beside;
    }
  }
  return PARTEXA_LOCALEDIR;
}

// An empty variable counts as unset. The order of the names is their precedence.
const char* FirstSet(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return nullptr;
}

}  // namespace

void InitMessages() {
  if (std::setlocale(LC_ALL, "") == nullptr) {
    // The locale named by the environment is not installed. Its messages
    // can still be shown: gettext takes the language from LANGUAGE on any
    // locale but "C", and C.UTF-8 is always there.
    const char* wanted = FirstSet({"LC_ALL", "LC_MESSAGES", "LANG"});
    // setlocale comes before the LANGUAGE test, so C.UTF-8 is in force even when a LANGUAGE set by
    // the user is kept.
    if (wanted != nullptr && std::strcmp(wanted, "C") != 0 && std::strcmp(wanted, "POSIX") != 0 &&
        std::setlocale(LC_ALL, "C.UTF-8") != nullptr && FirstSet({"LANGUAGE"}) == nullptr) {
      std::string language(wanted);
      // "pt_BR.UTF-8" becomes "pt_BR"; a name without "." or "@" stays whole.
      language = language.substr(0, language.find_first_of(".@"));
      ::setenv("LANGUAGE", language.c_str(), 1);
    }
  }
  ::bindtextdomain(kDomain, CatalogueFolder().c_str());
  ::bind_textdomain_codeset(kDomain, "UTF-8");
  ::textdomain(kDomain);
}

std::string Tr(const Text& text) {
  if (text.EnglishPlural) return ::dngettext(kDomain, text.English, text.EnglishPlural, text.Count);
  return ::dgettext(kDomain, text.English);
}

std::string TrError(const PieceSetError& error) { return ErrorText(error, Tr); }

const char* Translate(const char* english) { return ::dgettext(kDomain, english); }

const char* TranslatePlural(const char* singular, const char* plural, unsigned long n) {
  return ::dngettext(kDomain, singular, plural, n);
}

std::string SayCounted(const char* singular, const char* plural, unsigned long n,
                       std::initializer_list<std::string_view> values) {
  return FillText(TranslatePlural(singular, plural, n), values);
}

}  // namespace partexa::cli
