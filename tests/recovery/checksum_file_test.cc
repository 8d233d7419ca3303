// The checksum file's lines, as sha256sum writes and reads them.
#include <gtest/gtest.h>

#include "partexa/recovery/checksum_file.h"

namespace partexa::recovery {
namespace {

TEST(ChecksumFileTest, KnownLine) {
  // SHA-256 of "abc" (FIPS 180-2, appendix B.1).
  const Digest d = Sha256Of("abc", 3);
  EXPECT_EQ(FormatChecksumLine({"a.bin.D01", d}),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  a.bin.D01\n");
}

TEST(ChecksumFileTest, NamesRoundTripWithEscapes) {
  const Digest d = Sha256Of("x", 1);
  for (const std::string name : {"plain.D01", "with space.D02", "back\\slash.D03", "line\nbreak.D04", "tab\t.D05",
                                 "carriage\rreturn.D06", "ends in a carriage return\r"}) {
    const std::string line = FormatChecksumLine({name, d});
    const auto entries = ParseChecksumText(line);
    ASSERT_EQ(entries.size(), 1u) << line;
    EXPECT_EQ(entries[0].Name, name);
    EXPECT_EQ(entries[0].Hash, d);
  }
  EXPECT_EQ(FormatChecksumLine({"a\\b", d}).front(), '\\');
  // As sha256sum writes it: a line's CR LF end is no part of the name.
  EXPECT_EQ(FormatChecksumLine({"v\r", d}), "\\" + ToHex(d) + "  v\\r\n");
}

TEST(ChecksumFileTest, JunkLinesSkipped) {
  const Digest d = Sha256Of("y", 1);
  const std::string good = FormatChecksumLine({"ok.D01", d});
  const std::string text = "not a line\n" + std::string(64, 'g') + "  bad.D01\n" + good.substr(0, 70) + "\r\n" +
                           "\\" + ToHex(d) + "  trailing\\\n" + ToHex(d) + " *binary.D02\n";
  const auto entries = ParseChecksumText(text);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Name, "ok.D");
  EXPECT_EQ(entries[1].Name, "binary.D02");
}

}  // namespace
}  // namespace partexa::recovery
