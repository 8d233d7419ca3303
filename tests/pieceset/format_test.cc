#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "partexa/pieceset/pieceset.h"

namespace partexa {
namespace {

TEST(PieceSetHeaderTest, WorkedExampleBytes) {
  PieceSetHeader h;
  h.PieceCount = 3;
  h.SourceSize = 3000000;
  h.CutSize = 3000000;
  uint8_t bytes[PieceSetHeader::kEncodedLength];
  h.EncodeTo(bytes);
  const uint8_t expected[] = {0x06, 0x09, 0x06, 0x03, 0x00, 0x00, 0x00, 0xC0, 0xC6,
                              0x2D, 0x00, 0xC0, 0xC6, 0x2D, 0x00, 0x00, 0x00};
  static_assert(sizeof expected == HeaderSize);
  EXPECT_EQ(std::memcmp(bytes, expected, sizeof expected), 0);
}

TEST(PieceSetHeaderTest, DecodeIsLittleEndianAndKeepsEveryField) {
  const uint8_t bytes[] = {0x06, 0x09, 0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x02,
                           0x03, 0x04, 0x00, 0x00, 0x00, 0x80, 0x02, 0xFF};
  const PieceSetHeader h = PieceSetHeader::DecodeFrom(bytes);
  EXPECT_FALSE(h.SignatureValid());
  EXPECT_EQ(h.PieceCount, -1);
  EXPECT_EQ(h.SourceSize, 0x04030201);
  EXPECT_EQ(h.CutSize, std::numeric_limits<int32_t>::min());
  EXPECT_EQ(h.Compressed, 2);
  EXPECT_EQ(h.HasPassword, 0xFF);
  uint8_t again[PieceSetHeader::kEncodedLength];
  h.EncodeTo(again);
  EXPECT_EQ(std::memcmp(again, bytes, sizeof bytes), 0);
}

TEST(PieceNamesTest, SplitterAndJoinerNames) {
  EXPECT_EQ(PieceSuffix(1), ".D01");
  EXPECT_EQ(PieceSuffix(9), ".D09");
  EXPECT_EQ(PieceSuffix(10), ".D10");
  EXPECT_EQ(PieceSuffix(99), ".D99");
  EXPECT_EQ(PieceSuffix(100), ".D100");
  EXPECT_EQ(PieceSuffix(1234), ".D1234");
  EXPECT_EQ(PieceName("video.avi", 3), "video.avi.D03");

  struct Case {
    const char* chosen;
    int32_t index;
    const char* piece;
  };
  for (const Case& c : {Case{"/datos/video.avi.D01", 2, "/datos/video.avi.D02"},
                        Case{"/datos/video.avi.d01", 100, "/datos/video.avi.D100"},
                        Case{"video.avi.x", 1, "video.avi.D01"},
                        Case{"/a.b/noext", 2, "/a.b/noext.D02"}}) {
    EXPECT_EQ(JoinPiecePath(c.chosen, c.index), c.piece) << c.chosen;
  }
  EXPECT_EQ(RebuiltFilePath("/datos/video.avi.D01"), "/datos/video.avi");
  EXPECT_EQ(RebuiltFilePath("x.D0"), "");
}

TEST(FormatMegabytesTest, TwoDecimalsInSevenCharacters) {
  struct Case {
    int64_t bytes;
    const char* text;
  };
  for (const Case& c : {Case{0, "   0.00"}, Case{3000000, "   2.86"}, Case{1447035, "   1.38"},
                        Case{105947, "   0.10"}, Case{7340032, "   7.00"},
                        // Exact ties go away from zero.
                        Case{131072, "   0.13"}, Case{655360, "   0.63"}, Case{5242, "   0.00"},
                        Case{5243, "   0.01"}, Case{2147483647, "2048.00"}, Case{-1048576, "  -1.00"}}) {
    EXPECT_EQ(FormatMegabytes(c.bytes), c.text) << c.bytes;
  }
}

TEST(BlockSizeTextTest, NumberRuleOfTheSizeBox) {
  struct Case {
    const char* text;
    std::optional<int64_t> bytes;
  };
  const std::optional<int64_t> illegal;
  for (const Case& c : {
           Case{"1.38", 1447035}, Case{"0.50", 524288}, Case{"1.00", 1048576}, Case{"2.00", 2097152},
           Case{"3.00", 3145728}, Case{"7", 7340032}, Case{"  +2", 2097152}, Case{"-1", -1048576},
           Case{"1e1", 10485760}, Case{"5E-1", 524288}, Case{".5", 524288}, Case{"1.", 1048576},
           Case{".", 0}, Case{"e5", 0}, Case{"-E+3", 0},
           // Halfway between two whole numbers of bytes: the even one.
           Case{"0.000000476837158203125", 0}, Case{"0.000001430511474609375", 2},
           Case{"1,38", illegal}, Case{"", illegal}, Case{"   ", illegal}, Case{"+", illegal},
           Case{"1.38 ", illegal}, Case{"\t1", illegal}, Case{"1e", illegal}, Case{"1e+", illegal},
           Case{"1.2.3", illegal}, Case{"0x10", illegal}, Case{"abc", illegal}}) {
    EXPECT_EQ(BlockSizeFromMegabytesText(c.text), c.bytes) << '"' << c.text << '"';
  }
  // Far beyond any block size, without overflow.
  for (const char* huge : {"1e400", "99999999999999999999", "1e99999999999"}) {
    const auto v = BlockSizeFromMegabytesText(huge);
    ASSERT_TRUE(v.has_value()) << huge;
    EXPECT_GT(*v, std::numeric_limits<int32_t>::max()) << huge;
  }
  EXPECT_EQ(BlockSizeFromMegabytesText("1e-99999999999"), 0);
}

}  // namespace
}  // namespace partexa
