/*
 * Checks that text converts between UTF-8 and Windows-1252 without loss, and that input with no
 * exact counterpart gives no value instead of a substitute.
 */
#include <gtest/gtest.h>

#include "partexa/platform/codepage.h"

namespace partexa {
namespace {

TEST(Codepage1252, ConvertsWhereLatin1Differs) {
  struct Row {
    const char* utf8;
    const char* cp1252;
  } rows[] = {
      {"contraseña", "contrase\xF1" "a"},
      {"€", "\x80"},          // Latin-1 has no euro sign
      {"Ÿ", "\x9F"},
      {"žŒ—", "\x9E\x8C\x97"},
      {"ÿ", "\xFF"},
      {"", ""},
  };
  for (const auto& r : rows) {
    auto got = Utf8ToCp1252(r.utf8);
    ASSERT_TRUE(got.has_value()) << r.utf8;
    EXPECT_EQ(*got, r.cp1252) << r.utf8;
    EXPECT_EQ(Cp1252ToUtf8(*got), r.utf8);
  }
}

TEST(Codepage1252, RefusesWhatItCannotHoldAndInvalidUtf8) {
  // After two texts outside the code page come a cut-off sequence, an overlong slash, a surrogate,
  // a value above U+10FFFF and a stray continuation byte.
  for (const char* bad : {"Ω", "日本", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\x80"})
    EXPECT_FALSE(Utf8ToCp1252(bad).has_value()) << bad;
}

TEST(Codepage1252, EveryByteRoundTrips) {
  std::string all;
  // Includes the five bytes Windows-1252 leaves unassigned, such as 0x81.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  auto back = Utf8ToCp1252(Cp1252ToUtf8(all));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, all);
}

TEST(Codepage1252, CountsCharactersNotBytes) {
  EXPECT_EQ(Utf8Length("contraseña"), 10);
  EXPECT_EQ(Utf8Length("€€"), 2);
  EXPECT_EQ(Utf8Length("\xFF"), -1);
}

}  // namespace
}  // namespace partexa
