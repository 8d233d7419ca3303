// The Spanish message catalogue gives back exactly the window's texts, and
// translates every message of partexa-cli's own.
#include <gtest/gtest.h>
#include <libintl.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>
#include <cstring>

#include "answer.h"
#include "partexa/container/base_stream.h"
#include "partexa/crypto/cipher.h"
#include "partexa/crypto/protection.h"
#include "partexa/platform/stream.h"
#include "cli_texts.h"
#include "partexa/pieceset/messages.h"
#include "partexa/platform/file.h"
#include "size_option.h"

namespace partexa {
namespace {

TEST(CatalogueTest, SpanishGivesTheClassicTexts) {
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  ::setenv("LANGUAGE", "es", 1);
  ASSERT_NE(::bindtextdomain("partexa", PARTEXA_BUILD_LOCALEDIR), nullptr);
  ::bind_textdomain_codeset("partexa", "UTF-8");
  for (const Text& text : AllTexts()) {
    if (text.EnglishPlural == nullptr) {
      EXPECT_EQ(std::string(::dgettext("partexa", text.English)), text.Classic) << text.English;
      continue;
    }
    // A text that counts: both forms, chosen by the number as the window's are.
    for (const uint64_t n : {1, 2, 0, 21}) {
      EXPECT_EQ(std::string(::dngettext("partexa", text.English, text.EnglishPlural, n)), ClassicText(Counted(text, n)))
          << text.English << " " << n;
    }
  }
  // A report built through the catalogue is the window's report.
  SplitOutcome outcome;
  outcome.Header.PieceCount = 2;
  outcome.Header.SourceSize = 3000000;
  outcome.Header.CutSize = 2000000;
  outcome.Pieces = {{"/x/f.D01", 1447035}, {"/x/f.D02", 552982}};
  const auto spanish = [](const Text& t) { return std::string(::dgettext("partexa", t.English)); };
  EXPECT_EQ(SplitReport("/x/f", true, true, outcome, spanish), SplitReport("/x/f", true, true, outcome, ClassicText));
  EXPECT_NE(SplitReport("/x/f", true, true, outcome, spanish).find("Bloque(2) f.D02"), std::string::npos);
  ::unsetenv("LANGUAGE");
}

// The conversions of a message ("%s", "%lld", and the percent signs of
// "1% to 100%"), which its translation must keep in number.
std::size_t Holes(std::string_view text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '%')); }

TEST(CatalogueTest, SpanishTranslatesEveryMessageOfTheCommandLine) {
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  ::setenv("LANGUAGE", "es", 1);
  ASSERT_NE(::bindtextdomain("partexa", PARTEXA_BUILD_LOCALEDIR), nullptr);
  ::bind_textdomain_codeset("partexa", "UTF-8");
  std::vector<const char*> all(cli::msg::kAll.begin(), cli::msg::kAll.end());
  all.push_back(cli::kSizeForms);
  for (const char* english : all) {
    const std::string spanish = ::dgettext("partexa", english);
    EXPECT_NE(spanish, english);
    EXPECT_EQ(Holes(spanish), Holes(english)) << english;
  }
  // A counting message may read the same in both languages ("%lld bytes"):
  // found in the catalogue, ngettext gives its own copy, not the argument.
  for (const cli::msg::Counting& counting : cli::msg::kAllCounting) {
    for (const unsigned long n : {1UL, 2UL}) {
      const char* asked = n == 1 ? counting.singular : counting.plural;
      const char* spanish = ::dngettext("partexa", counting.singular, counting.plural, n);
      EXPECT_NE(static_cast<const void*>(spanish), static_cast<const void*>(asked)) << asked;
      EXPECT_EQ(Holes(spanish), Holes(counting.plural)) << counting.plural;
    }
  }
  // The yes expression keeps y and Y and adds the language's own.
  const char* yes = ::dgettext("partexa", cli::msg::kYesExpression);
  for (const char* answer : {"s\n", "S", "si", "y", "Y\n"}) EXPECT_TRUE(cli::IsYes(answer, yes)) << answer;
  for (const char* answer : {"n\n", "no", "", "\n", " s"}) EXPECT_FALSE(cli::IsYes(answer, yes)) << answer;
  ::unsetenv("LANGUAGE");
}

// English answers: y or Y only; a broken expression takes nothing more.
TEST(CatalogueTest, YesInEnglish) {
  for (const char* answer : {"y", "Y\n", "yes"}) EXPECT_TRUE(cli::IsYes(answer, "^[yY]")) << answer;
  for (const char* answer : {"s", "n", "", "oui"}) EXPECT_FALSE(cli::IsYes(answer, "^[yY]")) << answer;
  EXPECT_FALSE(cli::IsYes("s", "[")) << "a broken expression";
  EXPECT_TRUE(cli::IsYes("y", "["));
}

// Every action a FileError is raised with in the sources has a wording of
// its own: a new action without one would reach the user in English.
TEST(CatalogueTest, EveryFileErrorActionIsWorded) {
  const std::regex raised(R"re(FileError\([^,;]+,[^,;]+,\s*"([^"]+)")re");
  const std::regex named(R"re(kRenameAction\[\] = "([^"]+)")re");
  std::set<std::string> actions;
  for (const char* folder : {"platform/src", "pieceset/src", "recovery/src", "container/src", "crypto/src"}) {
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(std::string(PARTEXA_SOURCE_DIR) + "/" + folder)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path());
      const std::string code((std::istreambuf_iterator<char>(in)), {});
      for (const std::regex* r : {&raised, &named})
        for (auto m = std::sregex_iterator(code.begin(), code.end(), *r); m != std::sregex_iterator(); ++m)
          actions.insert((*m)[1]);
    }
  }
  EXPECT_GE(actions.size(), 14u);  // the sources were found and read
  for (std::string action : actions) {
    if (action.back() == ' ') action += "/x/NEW";  // "cannot rename to " + the new name
    const FileError e("/x/f", EIO, action);
    EXPECT_NE(FileErrorText(e, ClassicText), e.what()) << action;
  }
}

// An I/O error keeps its English what(), and is worded with its action in
// the language of the translator; an action without a text stays as it is.
TEST(CatalogueTest, FileErrorsAreWordedByTheirAction) {
  struct Case {
    FileError error;
    const char* spanish;  // ClassicText's wording, without the reason
  };
  const std::vector<Case> cases = {
      {FileError("/x/a", EACCES, "cannot open"), "/x/a: no se puede abrir: "},
      {FileError("/x/a", ENOSPC, "write failed"), "/x/a: falló la escritura: "},
      {FileError("/x/", EIO, "cannot flush the folder to disk"), "/x/: no se puede volcar la carpeta al disco: "},
      {FileError("/x/a.tmp", EXDEV, "cannot rename to /y/a"), "/x/a.tmp: no se puede renombrar como /y/a: "},
      {FileError("/x/a", EIO, "cannot give the finished file its name"),
       "/x/a: no se puede dar su nombre al archivo terminado: "},
      {FileError("/x/a", EIO, "an action without a text"), "/x/a: an action without a text: "},
      {FileError("getrandom", ENOSYS), "getrandom: "},
  };
  for (const Case& c : cases) {
    const std::string reason = std::strerror(c.error.Code());
    EXPECT_EQ(c.error.Reason(), reason);
    EXPECT_EQ(FileErrorText(c.error, EnglishText), c.error.what());
    EXPECT_EQ(FileErrorText(c.error, ClassicText), c.spanish + reason);
    EXPECT_EQ(ExceptionText(c.error, ClassicText), c.spanish + reason);
    // Kept for later, after a lead: what() stays the English message.
    const WordedError kept(PieceSetError::Kind::Io, c.error.Path(), FileErrorWords(c.error, "stem: "));
    EXPECT_EQ(std::string(kept.what()), std::string("stem: ") + c.error.what());
    EXPECT_EQ(ExceptionText(kept, ClassicText), std::string("stem: ") + c.spanish + reason);
  }
}

// The failures of the container, the cipher and the streams keep their own
// texts (which name classes and functions) but reach the user by their kind.
TEST(CatalogueTest, FailuresBelowAreWordedByTheirKind) {
  const std::vector<std::pair<std::shared_ptr<std::exception>, std::string>> cases = {
      {std::make_shared<EPLXStreamError>("TPLXStream.LoadBlock - decompression crc error."),
       "los datos del contenedor están dañados"},
      {std::make_shared<EPLXStreamError>("TPLXStream.Write - data stream too large.", EPLXStreamError::Kind::Refused),
       "el contenedor no puede guardar esto"},
      {std::make_shared<EPLXStreamError>("TPLXStream.PrepareBufferForWriting - compression error in PrepareBuffer.",
                                         EPLXStreamError::Kind::Io),
       "no se pudieron leer o escribir los datos del contenedor"},
      {std::make_shared<crypto::ECipherException>("TCipher_Rijndael is not initialized call Init() or InitKey() before.", 3),
       "falló el cifrado (un error interno, código 3)"},
      {std::make_shared<crypto::EProtection>(crypto::kCircularProtectionMessage), "falló la protección por contraseña"},
      {std::make_shared<StreamReadError>(), "un archivo terminó antes"},
  };
  for (const auto& [error, spanish] : cases) {
    const std::string english = ExceptionText(*error, EnglishText);
    EXPECT_EQ(english.find(error->what()), std::string::npos) << english;
    for (const char* name : {"TPLX", "TCipher", "Init()", "Protection Object", "Stream read"})
      EXPECT_EQ(english.find(name), std::string::npos) << english;
    EXPECT_EQ(ExceptionText(*error, ClassicText).rfind(spanish, 0), 0u) << ExceptionText(*error, ClassicText);
  }
}

}  // namespace
}  // namespace partexa
