/*
 * Pins the byte layout of two piece-set headers, the 17-byte classic record and the longer
 * extended one, and the text rules for piece names and sizes. The header tests fill a struct,
 * encode it and compare the bytes with literals, or decode bytes and check the fields, so encoder
 * and decoder are held to fixed data as well as to each other. For the extended record, damaged
 * input is made by cutting, flipping or patching an encoded example, and the decoder must answer
 * with the right outcome and fault. The order of the decoder's checks shows in some cases, since a
 * record with several faults reports just one.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "partexa/pieceset/pieceset.h"
#include "partexa/pieceset/set_header.h"

namespace partexa {
namespace {

// The signature and the two trailing flag bytes are not set here, so their expected values also
// pin the defaults of a fresh header: 06 09 06 at the front, 00 00 at the end.
TEST(PieceSetHeaderTest, WorkedExampleBytes) {
  PieceSetHeader h;
  h.PieceCount = 3;
  h.SourceSize = 3000000;
  h.CutSize = 3000000;
  uint8_t bytes[PieceSetHeader::kEncodedLength];
  h.EncodeTo(bytes);
  // Three signature bytes, then three 4-byte little-endian integers, then two single-byte flags: 3
  // + 12 + 2 = 17. The size 3000000 is 0x2DC6C0, hence C0 C6 2D 00, once for the source and once
  // for the cut size.
  const uint8_t expected[] = {0x06, 0x09, 0x06, 0x03, 0x00, 0x00, 0x00, 0xC0, 0xC6,
                              0x2D, 0x00, 0xC0, 0xC6, 0x2D, 0x00, 0x00, 0x00};
  static_assert(sizeof expected == HeaderSize);
  EXPECT_EQ(std::memcmp(bytes, expected, sizeof expected), 0);
}

// Decoding does not reject or normalise anything: the third signature byte is 07 instead of 06,
// the count is negative and the flags are neither 0 nor 1, yet each value is kept. The caller has
// to ask SignatureValid() itself.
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
  // Encoding gives back the bad signature too, so the struct carries the signature bytes as read
  // and does not write a constant.
  h.EncodeTo(again);
  EXPECT_EQ(std::memcmp(again, bytes, sizeof bytes), 0);
}

// --- The extended header ----------------------------------------------------

using Decoded = ExtendedPieceSetHeader::Decoded;

// The worked example of docs/format.md: a 5 GiB file in 2 GiB blocks.
constexpr uint8_t kWorkedExample[] = {
    0x89, 0x50, 0x58, 0x53, 0x45, 0x54, 0x0D, 0x0A, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40,
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0xB5, 0xAE, 0x48, 0x32};

// A consistent packed header that other tests break in one place at a time. The plain sizes add up
// to the source, 2 * 1073741824 + 352516352 = 2500000000, and the stored sizes to the cut size,
// 1000000 + 2000000 + 3000 = 3003000. Keep both sums when changing a number, or the damage cases
// report another fault than the one they name.
ExtendedPieceSetHeader PackedExample() {
  ExtendedPieceSetHeader h;
  h.Compressed = true;
  h.HasPassword = true;
  h.SourceSize = 2500000000;
  h.CutSize = 3003000;
  h.BlockSize = (int64_t{1} << 32) - 1;
  h.PieceCount = 1;
  h.Segments = {{int64_t{1} << 30, 1000000}, {int64_t{1} << 30, 2000000}, {352516352, 3000}};
  return h;
}

TEST(ExtendedHeaderTest, WorkedExampleBytes) {
  ExtendedPieceSetHeader h;
  h.SourceSize = h.CutSize = int64_t{5} << 30;
  h.BlockSize = int64_t{1} << 31;
  // The header takes room in the first piece: 5 GiB plus 52 bytes at 2 GiB each gives two full
  // pieces and a third of 1 GiB + 52 bytes.
  h.PieceCount = 3;
  ASSERT_EQ(h.EncodedLength(), static_cast<int64_t>(sizeof kWorkedExample));
  const std::vector<uint8_t> bytes = h.Encode();
  EXPECT_EQ(std::memcmp(bytes.data(), kWorkedExample, sizeof kWorkedExample), 0);

  ExtendedPieceSetHeader back;
  ASSERT_EQ(ExtendedPieceSetHeader::DecodeFrom(kWorkedExample, sizeof kWorkedExample, back), Decoded::Ok);
  EXPECT_EQ(back.SourceSize, int64_t{5} << 30);
  EXPECT_EQ(back.BlockSize, int64_t{1} << 31);
  EXPECT_EQ(back.PieceCount, 3);
  EXPECT_FALSE(back.Compressed);
  EXPECT_TRUE(back.Segments.empty());
}

TEST(ExtendedHeaderTest, SegmentsAndFlagsRoundTrip) {
  const ExtendedPieceSetHeader h = PackedExample();
  const std::vector<uint8_t> bytes = h.Encode();
  // 48 fixed bytes, 16 for each of the three segments (plain and stored size) and 4 for the CRC
  // make 100.
  ASSERT_EQ(bytes.size(), 48u + 3 * 16 + 4);
  ExtendedPieceSetHeader back;
  ASSERT_EQ(ExtendedPieceSetHeader::DecodeFrom(bytes.data(), bytes.size(), back), Decoded::Ok);
  EXPECT_TRUE(back.Compressed);
  EXPECT_TRUE(back.HasPassword);
  EXPECT_EQ(back.Segments, h.Segments);
  EXPECT_EQ(back.Encode(), bytes);
}

// With no bytes at all there is no signature to judge, so either answer is accepted for n = 0.
// From one matching signature byte on, the answer must be Short, so that a truncated set is told
// apart from a foreign file.
TEST(ExtendedHeaderTest, EveryPrefixIsRejected) {
  const std::vector<uint8_t> bytes = PackedExample().Encode();
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    ExtendedPieceSetHeader h;
    HeaderProblem problem;
    const Decoded d = ExtendedPieceSetHeader::DecodeFrom(bytes.data(), n, h, &problem);
    EXPECT_TRUE(d == Decoded::Short || (n == 0 && d == Decoded::NotExtended)) << n;
    if (n > 0) {
      EXPECT_EQ(problem.Fault, HeaderFault::CutShort) << n;
    }
  }
}

TEST(ExtendedHeaderTest, EveryFlippedByteIsCaught) {
  const std::vector<uint8_t> good = PackedExample().Encode();
  for (std::size_t i = 0; i < good.size(); ++i) {
    // The lowest and the highest bit of each byte, 200 variants of the 100-byte record.
    for (uint8_t flip : {0x01, 0x80}) {
      std::vector<uint8_t> bytes = good;
      bytes[i] ^= flip;
      ExtendedPieceSetHeader h;
      const Decoded d = ExtendedPieceSetHeader::DecodeFrom(bytes.data(), bytes.size(), h);
      // The signature bytes make it no extended header at all; a changed
      // segment count makes the record longer or shorter than the bytes.
      EXPECT_NE(d, Decoded::Ok) << "byte " << i << " flip " << int{flip};
    }
  }
}

// Values that a correct CRC does not make acceptable: each one is damage.
TEST(ExtendedHeaderTest, ReservedAndImpossibleValuesAreDamage) {
  // A case spoils the header in one of two ways: `edit` changes the struct before encoding, while
  // `patchAt` overwrites a byte afterwards, for values placed directly in the record. Offset 0
  // means no patch, so the first byte cannot be patched this way.
  struct Case {
    const char* name;
    HeaderFault fault;
    std::function<void(ExtendedPieceSetHeader&)> edit;
    std::size_t patchAt = 0;  // patch a raw byte (and re-seal) instead, when not 0
    uint8_t patchValue = 0;
  };
  // Offset 10 holds the flags, where 0x07 keeps the two bits already set and adds a third. Offset
  // 31 is the top byte of the 8-byte source size that starts at 24, so 0x40 there adds 2^62.
  const std::vector<Case> cases = {
      {"version 2", HeaderFault::Version, nullptr, 8, 2},
      {"reserved flag bit", HeaderFault::Reserved, nullptr, 10, 0x07},
      {"reserved field", HeaderFault::Reserved, nullptr, 20, 1},
      {"a size of 2^62", HeaderFault::SizeRange, nullptr, 31, 0x40},
      {"piece count off by one", HeaderFault::PieceCount, [](ExtendedPieceSetHeader& h) { h.PieceCount = 2; }},
      {"segments do not add up", HeaderFault::SegmentSums,
       [](ExtendedPieceSetHeader& h) { h.Segments[2].PlainSize -= 1; }},
      {"segment beyond a container", HeaderFault::SegmentSizes, [](ExtendedPieceSetHeader& h) {
         // Segment 0 gains 2^30 and segment 2 loses as much, so the plain sizes still add up to
         // 2500000000 and the sum check has nothing to report. Segment 2 goes negative by this:
         // 352516352 - 1073741824 = -721225472.
         h.Segments[0].PlainSize = int64_t{1} << 31;
         h.Segments[2].PlainSize -= (int64_t{1} << 31) - (int64_t{1} << 30);
       }},
      {"packed without segments", HeaderFault::Flags, [](ExtendedPieceSetHeader& h) { h.Segments.clear(); }},
      {"password without packing", HeaderFault::Flags, [](ExtendedPieceSetHeader& h) {
         // Sizes and piece count are made right for an unpacked set, which leaves the password
         // flag as the one contradiction.
         h.Compressed = false;
         h.Segments.clear();
         h.CutSize = h.SourceSize;
         h.PieceCount = 1;
       }},
      {"unpacked sizes differ", HeaderFault::Flags, [](ExtendedPieceSetHeader& h) {
         // The cut size stays 3003000 against a source of 2500000000; without packing the two must
         // be equal.
         h.Compressed = h.HasPassword = false;
         h.Segments.clear();
       }},
      {"block no larger than the header", HeaderFault::ImpossibleSizes, [](ExtendedPieceSetHeader& h) {
         // At 100 bytes the first piece would be all header. The piece count is worked out again
         // for this block, so that it is not the piece count that gets reported.
         h.BlockSize = h.EncodedLength();
         h.PieceCount = static_cast<int32_t>(ExtendedPieceSetHeader::PiecesFor(h.CutSize, h.EncodedLength(), h.BlockSize));
       }},
  };
  for (const Case& c : cases) {
    ExtendedPieceSetHeader h = PackedExample();
    if (c.edit) c.edit(h);
    std::vector<uint8_t> bytes = h.Encode();
    if (c.patchAt != 0) {
      bytes[c.patchAt] = c.patchValue;
      // Sealed again, so that only the value itself is wrong.
      const uint32_t crc = static_cast<uint32_t>(::crc32(0, bytes.data(), static_cast<uInt>(bytes.size() - 4)));
      // The CRC covers everything before its own four bytes and is stored low byte first.
      for (int k = 0; k < 4; ++k) bytes[bytes.size() - 4 + k] = static_cast<uint8_t>(crc >> (8 * k));
    }
    ExtendedPieceSetHeader out;
    HeaderProblem problem;
    EXPECT_EQ(ExtendedPieceSetHeader::DecodeFrom(bytes.data(), bytes.size(), out, &problem), Decoded::Damaged)
        << c.name;
    EXPECT_EQ(problem.Fault, c.fault) << c.name;
    EXPECT_TRUE(problem.Damaged()) << c.name;
  }
  // A wrong CRC, and more segments than a record may list.
  std::vector<uint8_t> bytes = PackedExample().Encode();
  bytes.back() ^= 1;
  ExtendedPieceSetHeader out;
  HeaderProblem problem;
  EXPECT_EQ(ExtendedPieceSetHeader::DecodeFrom(bytes.data(), bytes.size(), out, &problem), Decoded::Damaged);
  EXPECT_EQ(problem.Fault, HeaderFault::Checksum);
  // The segment count becomes 0xFFFFFF while the CRC from the step above is still wrong. The
  // answer changes from Checksum to SegmentCount, so the count is judged before the CRC, whose
  // position depends on it.
  bytes[12] = bytes[13] = bytes[14] = 0xFF;
  EXPECT_EQ(ExtendedPieceSetHeader::DecodeFrom(bytes.data(), bytes.size(), out, &problem), Decoded::Damaged);
  EXPECT_EQ(problem.Fault, HeaderFault::SegmentCount);
}

// Every size stays below 2^62, so that no sum of them can overflow: the
// largest accepted is 2^62 - 1, and 2^62 itself is damage.
TEST(ExtendedHeaderTest, SizesStopJustBelowTwoToThe62) {
  constexpr int64_t kLimit = int64_t{1} << 62;
  struct Case {
    int64_t size;  // source and cut size
    int64_t block;
    Decoded expected;
  };
  for (const Case& c : {Case{1000, kLimit - 1, Decoded::Ok}, Case{1000, kLimit, Decoded::Damaged},
                        Case{kLimit - 1, kLimit - 1, Decoded::Ok}, Case{kLimit, kLimit - 1, Decoded::Damaged}}) {
    SCOPED_TRACE(std::to_string(c.size) + " in blocks of " + std::to_string(c.block));
    ExtendedPieceSetHeader h;
    h.SourceSize = h.CutSize = c.size;
    h.BlockSize = c.block;
    // Derived for each case because a wrong count is damage in itself; this way only the size or
    // the block decides the result.
    h.PieceCount = static_cast<int32_t>(ExtendedPieceSetHeader::PiecesFor(c.size, h.EncodedLength(), c.block));
    const std::vector<uint8_t> bytes = h.Encode();
    ExtendedPieceSetHeader out;
    EXPECT_EQ(ExtendedPieceSetHeader::DecodeFrom(bytes.data(), bytes.size(), out), c.expected);
  }
}

TEST(ExtendedHeaderTest, ClassicReaderSeesNoPieceSet) {
  // A reader of the classic record only checks its three signature bytes.
  const PieceSetHeader classic = PieceSetHeader::DecodeFrom(kWorkedExample);
  // The extended record opens with 89 50 58, where the classic one has 06 09 06.
  EXPECT_FALSE(classic.SignatureValid());
}

// Numbers are padded to two digits and simply grow beyond 99.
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
  // The last extension is replaced whatever it is, and the new one has a capital D even after a
  // lower-case .d01. A dot in a folder name does not count: /a.b/noext has no extension, so the
  // suffix is appended.
  for (const Case& c : {Case{"/datos/video.avi.D01", 2, "/datos/video.avi.D02"},
                        Case{"/datos/video.avi.d01", 100, "/datos/video.avi.D100"},
                        Case{"video.avi.x", 1, "video.avi.D01"},
                        Case{"/a.b/noext", 2, "/a.b/noext.D02"}}) {
    EXPECT_EQ(JoinPiecePath(c.chosen, c.index), c.piece) << c.chosen;
  }
  EXPECT_EQ(RebuiltFilePath("/datos/video.avi.D01"), "/datos/video.avi");
  EXPECT_EQ(RebuiltFilePath("x.D0"), "");
}

// A megabyte is 1048576 bytes here, and the text is padded on the left. 131072 bytes are exactly
// 0.125, shown as 0.13; 5242 is just under 0.005 and 5243 just over, so they part into 0.00 and
// 0.01.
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

}  // namespace
}  // namespace partexa
