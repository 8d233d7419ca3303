/*
 * Holds EncodeText and DecodeText to fixed pairs in both directions, to round trips at lengths
 * around the line breaks, and to refusing malformed text with EProtection. The tables drive the
 * loops, so a new case is a new row.
 */
#include <gtest/gtest.h>

#include <string>

#include "partexa/crypto/protection.h"

namespace partexa::crypto {
namespace {

struct Known {
  TTextEncoding encoding;
  std::string bytes;
  std::string text;
};

TEST(TextEncoding, KnownForms) {
  // In the UU row '#' is 32 + 3, the byte count; "Cat" splits into the sextets 16, 54, 5 and 52,
  // which plus 32 give "0V%T". A zero sextet is written as a backquote.
  const Known cases[] = {
      {TTextEncoding::HexUpper, "\x01\xAB\xff", "01ABFF"},
      {TTextEncoding::HexLower, "\x01\xAB\xff", "01abff"},
      {TTextEncoding::Mime64, "Man", "TWFu"},
      {TTextEncoding::Mime64, "Ma", "TWE="},
      {TTextEncoding::Mime64, "M", "TQ=="},
      {TTextEncoding::UU, "Cat", "#0V%T\n"},
      {TTextEncoding::UU, std::string("\0\0\0", 3), "#````\n"},
      {TTextEncoding::XX, "Cat", "1Eq3o\n"},
      {TTextEncoding::Copy, "as is", "as is"},
  };
  for (const Known& k : cases) {
    EXPECT_EQ(EncodeText(k.bytes, k.encoding), k.text) << k.text;
    EXPECT_EQ(DecodeText(k.text, k.encoding), k.bytes) << k.text;
  }
}

TEST(TextEncoding, LongInputsRoundTripAcrossLineBreaks) {
  std::string bytes;
  // 37 is odd, so 256 bytes in a row take every value once.
  for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>(i * 37 + 11));
  for (TTextEncoding e : {TTextEncoding::HexUpper, TTextEncoding::HexLower, TTextEncoding::Mime64,
                          TTextEncoding::UU, TTextEncoding::XX}) {
    // 45 bytes fill a UU line and 57 bytes make 76 Mime64 characters, so the lengths sit on both
    // sides of each break.
    for (size_t n : {size_t{1}, size_t{44}, size_t{45}, size_t{46}, size_t{57}, size_t{58},
                     size_t{1000}}) {
      const std::string part = bytes.substr(0, n);
      EXPECT_EQ(DecodeText(EncodeText(part, e), e), part) << static_cast<int>(e) << " " << n;
    }
  }
  const std::string mime = EncodeText(bytes, TTextEncoding::Mime64);
  EXPECT_EQ(mime.find("\r\n"), 76u);
  // The space and the line break between digit pairs are skipped.
  EXPECT_EQ(DecodeText("01 ab\r\nFF", TTextEncoding::HexLower), "\x01\xAB\xFF");  // either case
}

TEST(TextEncoding, MalformedTextIsRefused) {
  const std::pair<TTextEncoding, std::string> cases[] = {
      {TTextEncoding::HexUpper, "ABC"},      // odd digit count
      {TTextEncoding::HexUpper, "AZ"},       // not a digit
      {TTextEncoding::Mime64, "TW*u"},       // not in the alphabet
      {TTextEncoding::Mime64, "T"},          // a lone sextet
      {TTextEncoding::Mime64, "TQ==TQ=="},   // data after padding
      {TTextEncoding::UU, "#0V\n"},          // line shorter than its count
      {TTextEncoding::UU, "~0V%T\n"},        // count out of range
      {TTextEncoding::XX, "1Eq3*\n"},        // not in the alphabet
  };
  for (const auto& [e, text] : cases) {
    EXPECT_THROW(DecodeText(text, e), EProtection) << text;
  }
}

}  // namespace
}  // namespace partexa::crypto
