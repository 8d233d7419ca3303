// The Spanish message catalogue gives back exactly the window's texts.
#include <gtest/gtest.h>
#include <libintl.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "partexa/pieceset/messages.h"

namespace partexa {
namespace {

TEST(CatalogueTest, SpanishGivesTheClassicTexts) {
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  ::setenv("LANGUAGE", "es", 1);
  ASSERT_NE(::bindtextdomain("partexa", PARTEXA_BUILD_LOCALEDIR), nullptr);
  ::bind_textdomain_codeset("partexa", "UTF-8");
  for (const Text& text : AllTexts()) {
    EXPECT_EQ(std::string(::dgettext("partexa", text.English)), text.Classic) << text.English;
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

}  // namespace
}  // namespace partexa
