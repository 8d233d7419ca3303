/*
 * Checks the layer that turns one block of plain bytes into one stored payload and back: the
 * running CRC, the block size of each level, and the compress and decompress pair. Generated text
 * or noise goes through CompressBuffer, and the payload is then judged by DecompressBuffer, by
 * zlib and bzip2 themselves, or byte for byte against those libraries' own output. The stored size
 * is an output of compressing and an input of decompressing. The expected size goes both ways: it
 * enters as the block's plain size and comes back as the number of bytes kept. Later tests feed
 * hand-made, cut or foreign payloads to the decoder and check what a failure leaves behind.
 */
#include "partexa/container/levels.h"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "test_util.h"

namespace partexa {
namespace {

using testing_util::RandomBytes;
using testing_util::TextBytes;

TEST(Crc32UpdateTest, StartsFromZeroWithoutFinalInversion) {
  EXPECT_EQ(Crc32Update(0, "abc", 3), 0xCA6598D0u);
  // An empty, null or negative-length input returns the incoming value unchanged; null wins even
  // over a positive length.
  EXPECT_EQ(Crc32Update(0x1234, "abc", 0), 0x1234u);
  EXPECT_EQ(Crc32Update(0x1234, nullptr, 5), 0x1234u);
  EXPECT_EQ(Crc32Update(0x1234, "abc", -1), 0x1234u);
  // Running over a split buffer gives the one-shot value.
  auto data = RandomBytes(1000, 7);
  uint32_t whole = Crc32Update(0, data.data(), 1000);
  // Splits at 1 and 999 leave a piece of a single byte, and 499 gives two odd lengths, 499 and
  // 501. A result can therefore be passed on as the next start value without any adjustment.
  for (int split : {1, 499, 999})
    EXPECT_EQ(Crc32Update(Crc32Update(0, data.data(), split), data.data() + split, 1000 - split), whole);
}

TEST(BlockSizeForLevelTest, Table) {
  // The index is the level number, so the order of the entries matters: level 6 gives 524288,
  // level 12 gives 25165824 (24 MiB).
  const int32_t expected[] = {1048576, 524288,  1048576, 1048576,  1572864,  1572864, 524288,
                              524288,  1048576, 1572864, 16777216, 16777216, 25165824};
  for (int level = 0; level <= 12; ++level) EXPECT_EQ(BlockSizeForLevel(static_cast<uint8_t>(level)), expected[level]);
  // An unknown level still gets a block size, 1 MiB, so this function cannot be used to tell
  // whether a level exists. FindLevel can: it gives null for 13.
  EXPECT_EQ(BlockSizeForLevel(13), 1048576);
  EXPECT_EQ(BlockSizeForLevel(255), 1048576);
  for (int level = 0; level <= 12; ++level) {
    // ASSERT leaves the test here on null, before the next line dereferences the result.
    ASSERT_NE(FindLevel(static_cast<uint8_t>(level)), nullptr);
    EXPECT_EQ(FindLevel(static_cast<uint8_t>(level))->modern, level >= 10) << level;
  }
  EXPECT_EQ(FindLevel(13), nullptr);
}

TEST(CompressBufferTest, PayloadsAreStandardStreams) {
  struct Case {
    uint8_t level;
    // The first bytes show which setting was used. In a zlib header the top two bits of the second
    // byte hold the level class: 0x01 gives 0, 0x5E gives 1 and 0xDA gives 3. In a bzip2 header
    // the digit is the block size in units of 100,000 bytes.
    const char* start;
    size_t startLen;
  } cases[] = {
      {clZlibFast, "\x78\x01", 2}, {clZlibNormal, "\x78\x5E", 2}, {clZlibMax, "\x78\xDA", 2},
      {clBzip2Fast, "BZh2", 4},    {clBzip2Normal, "BZh6", 4},    {clBzip2Max, "BZh9", 4},
  };
  auto plain = TextBytes(50000, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.level));
    std::vector<uint8_t> payload;
    // Starts at a value no payload size can equal, so a call that forgets to set it is caught
    // below.
    int32_t stored = -1;
    ASSERT_TRUE(CompressBuffer(plain.data(), static_cast<int32_t>(plain.size()), c.level, payload, stored));
    ASSERT_EQ(static_cast<size_t>(stored), payload.size());
    ASSERT_EQ(std::memcmp(payload.data(), c.start, c.startLen), 0);
    // Any standard decoder reads it.
    std::vector<uint8_t> back(plain.size());
    if (c.level == clZlibFast || c.level == clZlibNormal || c.level == clZlibMax) {
      // Both libraries take the room in the output through this variable and return the length
      // written in it.
      uLongf len = back.size();
      ASSERT_EQ(uncompress(back.data(), &len, payload.data(), payload.size()), Z_OK);
      EXPECT_EQ(len, plain.size());
    } else {
      unsigned len = static_cast<unsigned>(back.size());
      ASSERT_EQ(BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(back.data()), &len,
                                           reinterpret_cast<char*>(payload.data()), stored, 0, 0),
                BZ_OK);
      EXPECT_EQ(len, plain.size());
    }
    EXPECT_EQ(back, plain);
  }
}

// The bytes are those of the libraries' own one-shot calls with their default
// memory, also when the working memory of earlier blocks is reused.
TEST(CompressBufferTest, PayloadsMatchTheLibrariesOneShotCallsBlockAfterBlock) {
  for (uint8_t level : {clZlibFast, clZlibNormal, clZlibMax, clBzip2Fast, clBzip2Normal, clBzip2Max}) {
    SCOPED_TRACE(static_cast<int>(level));
    for (int round = 0; round < 3; ++round) {
      // Noise of 200000 bytes sits between two texts of 300000, so each call follows one of
      // another size and kind. State left over from the block before would change the bytes.
      auto plain = round == 1 ? RandomBytes(200000, 7) : TextBytes(300000, static_cast<unsigned>(round));
      std::vector<uint8_t> payload;
      int32_t stored = 0;
      ASSERT_TRUE(CompressBuffer(plain.data(), static_cast<int32_t>(plain.size()), level, payload, stored));
      // Noise grows slightly when compressed, so the reference needs more room than the plain
      // size; 200000 bytes get 401024.
      std::vector<uint8_t> reference(plain.size() * 2 + 1024);
      if (level == clZlibFast || level == clZlibNormal || level == clZlibMax) {
        uLongf len = reference.size();
        // These numbers are part of what is checked: another zlib level here, or another bzip2
        // block size below, gives other bytes.
        const int zlevel = level == clZlibFast ? 1 : level == clZlibNormal ? 5 : 9;
        ASSERT_EQ(compress2(reference.data(), &len, plain.data(), plain.size(), zlevel), Z_OK);
        reference.resize(len);
      } else {
        unsigned len = static_cast<unsigned>(reference.size());
        const int block = level == clBzip2Fast ? 2 : level == clBzip2Normal ? 6 : 9;
        // The last argument, a work factor of 0, selects the library's default.
        ASSERT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(reference.data()), &len,
                                           reinterpret_cast<char*>(plain.data()),
                                           static_cast<unsigned>(plain.size()), block, 0, 0),
                  BZ_OK);
        reference.resize(len);
      }
      EXPECT_EQ(payload, reference);
      std::vector<uint8_t> back;
      int32_t expected = static_cast<int32_t>(plain.size());
      ASSERT_TRUE(DecompressBuffer(payload.data(), stored, back, false, level, expected));
      EXPECT_EQ(back, plain);
    }
  }
}

TEST(CompressBufferTest, RoundTripOverSizesAndContent) {
  for (uint8_t level : {clNone, clZlibFast, clZlibNormal, clZlibMax, clBzip2Fast, clBzip2Normal, clBzip2Max,
                        clPpmFast, clPpmNormal, clPpmMax, clZstdFast, clZstdNormal, clZstdMax}) {
    // The sizes sit around the edges of length fields. A zstd header, for one, holds a size up to
    // 255 in one byte, needs two from 256 and four from 65792, so 70000 takes the widest of these.
    for (size_t n : {size_t{1}, size_t{255}, size_t{256}, size_t{70000}}) {
      for (bool random : {false, true}) {
        SCOPED_TRACE(testing::Message() << "level " << int{level} << " n " << n << " random " << random);
        auto plain = random ? RandomBytes(n, 3) : TextBytes(n, 3);
        std::vector<uint8_t> payload, back;
        int32_t stored = 0;
        ASSERT_TRUE(CompressBuffer(plain.data(), static_cast<int32_t>(n), level, payload, stored));
        int32_t expected = static_cast<int32_t>(n);
        ASSERT_TRUE(DecompressBuffer(payload.data(), stored, back, false, level, expected));
        EXPECT_EQ(expected, static_cast<int32_t>(n));
        EXPECT_EQ(back, plain);
      }
    }
  }
}

TEST(CompressBufferTest, CopyLevelGivesTheBytes) {
  auto plain = RandomBytes(100, 4);
  std::vector<uint8_t> payload;
  int32_t stored = 0;
  ASSERT_TRUE(CompressBuffer(plain.data(), 100, clNone, payload, stored));
  EXPECT_EQ(stored, 100);
  EXPECT_EQ(payload, plain);
}

TEST(CompressBufferTest, RandomBlockFitsThePpmArea) {
  auto plain = RandomBytes(524288, 8);
  std::vector<uint8_t> payload, back;
  int32_t stored = 0;
  ASSERT_TRUE(CompressBuffer(plain.data(), 524288, clPpmFast, payload, stored));
  // Noise may grow by a twentieth plus 50 bytes at most: 524288 + 26214 + 50 = 550552.
  EXPECT_LE(stored, 524288 + 524288 / 20 + 50);
  int32_t expected = 524288;
  ASSERT_TRUE(DecompressBuffer(payload.data(), stored, back, false, clPpmFast, expected));
  EXPECT_EQ(back, plain);
  // A stream that would give more than the block holds fails.
  expected = 524287;
  EXPECT_FALSE(DecompressBuffer(payload.data(), stored, back, false, clPpmFast, expected));
}

TEST(CompressBufferTest, RefusedInputs) {
  uint8_t byte = 1;
  for (int level : {0, 1, 7, 10, 13, 255}) {
    SCOPED_TRACE(level);
    // Holds a byte beforehand, so finding it empty afterwards proves that the call cleared it.
    std::vector<uint8_t> payload{9};
    int32_t stored = 77;
    EXPECT_FALSE(CompressBuffer(&byte, 0, static_cast<uint8_t>(level), payload, stored));
    EXPECT_EQ(stored, 77);  // untouched for an empty input
    EXPECT_TRUE(payload.empty());
  }
  for (int level : {13, 255}) {
    std::vector<uint8_t> payload, plain;
    int32_t stored = 5, expected = 1;
    EXPECT_FALSE(CompressBuffer(&byte, 1, static_cast<uint8_t>(level), payload, stored));
    EXPECT_TRUE(payload.empty());
    // Ignoring errors does not help with an unknown level: there is no decoder that could give a
    // partial result.
    EXPECT_FALSE(DecompressBuffer(&byte, 1, plain, true, static_cast<uint8_t>(level), expected));
    EXPECT_TRUE(plain.empty());
  }
}

// A zstd payload is one frame: its magic number, then the header, which
// declares the content size, then blocks. The frames below are written by
// hand: 0x20 is a single-segment header with a one-byte size; 83 00 00 78
// is the last block, 16 times the byte 'x' (a run).
std::vector<uint8_t> Bytes(std::initializer_list<int> b) { return std::vector<uint8_t>(b.begin(), b.end()); }
// The left side is taken by value, so appending a vector to itself, as in kFrame16 + kFrame16,
// inserts from a separate object and not from the one being grown.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
const std::vector<uint8_t> kMagic = Bytes({0x28, 0xB5, 0x2F, 0xFD});
// The first three bytes are a little-endian number, 0x83 = 16 * 8 + 1 * 2 + 1: the size 16, the
// block type 1 (a run) and the last-block bit.
const std::vector<uint8_t> kSixteenX = Bytes({0x83, 0x00, 0x00, 0x78});
// Built from the two constants above, which must stay defined before it: they are initialised in
// order of definition.
const std::vector<uint8_t> kFrame16 = kMagic + Bytes({0x20, 16}) + kSixteenX;

TEST(DecompressBufferTest, ZstdFrameOfTheBlocksSizeDecodes) {
  std::vector<uint8_t> plain;
  int32_t expected = 16;
  ASSERT_TRUE(DecompressBuffer(kFrame16.data(), static_cast<int32_t>(kFrame16.size()), plain, false, clZstdNormal,
                               expected));
  EXPECT_EQ(expected, 16);
  EXPECT_EQ(plain, std::vector<uint8_t>(16, 'x'));
}

// Any other frame fails; one whose header does not declare exactly the
// block's plain size, or that does not fill the payload exactly, fails
// before the plain bytes are allocated. Decoding never writes past the
// block: a run longer than the declared size fails.
TEST(DecompressBufferTest, HostileZstdFramesFail) {
  struct Case {
    const char* what;
    std::vector<uint8_t> payload;
    int32_t plainSize;  // of the block
    // True where the failure must come before any allocation. The overlong run is the one
    // exception: its header rightly declares 16, and only decoding shows that the block header
    // 0x000103 = 32 * 8 + 3 asks for 32 bytes.
    bool refusedByItsHeader;
  };
  const std::vector<Case> cases = {
      {"claims more than the block", kFrame16, 15, true},
      {"claims less than the block", kFrame16, 17, true},
      {"claims 2^40 bytes", kMagic + Bytes({0xE0, 0, 0, 0, 0, 0, 1, 0, 0}) + kSixteenX, 16, true},
      {"declares no size", kMagic + Bytes({0x00, 0x00}) + kSixteenX, 16, true},
      {"a byte after the frame", kFrame16 + Bytes({0}), 16, true},
      {"a second frame after it", kFrame16 + kFrame16, 16, true},
      {"two frames of half the block each", kFrame16 + kFrame16, 32, true},
      {"cut short", std::vector<uint8_t>(kFrame16.begin(), kFrame16.end() - 1), 16, true},
      {"a skippable frame", Bytes({0x50, 0x2A, 0x4D, 0x18, 4, 0, 0, 0, 'a', 'b', 'c', 'd'}), 4, true},
      {"a run longer than declared", kMagic + Bytes({0x20, 16, 0x03, 0x01, 0x00, 0x78}), 16, false},
      {"no magic number", Bytes({1, 2, 3, 4, 0x20, 16}) + kSixteenX, 16, true},
  };
  for (const Case& c : cases) {
    for (bool ignoreErrors : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (ignoreErrors ? ", ignoring errors" : ""));
      // Must be a new vector for each call, since the capacity check below relies on it never
      // having held memory.
      std::vector<uint8_t> plain;
      int32_t expected = c.plainSize;
      EXPECT_FALSE(DecompressBuffer(c.payload.data(), static_cast<int32_t>(c.payload.size()), plain, ignoreErrors,
                                    clZstdFast, expected));
      EXPECT_TRUE(plain.empty());
      if (c.refusedByItsHeader) {
        EXPECT_EQ(plain.capacity(), 0u) << "allocated before the header was checked";
      }
    }
  }
}

TEST(DecompressBufferTest, ExpectedSizeZeroFailsWithoutLookingAtThePayload) {
  std::vector<uint8_t> plain;
  int32_t expected = 0;
  // The null pointer comes with a length of 10, so reading the payload before checking the
  // expected size would crash here.
  EXPECT_FALSE(DecompressBuffer(nullptr, 10, plain, false, clZlibFast, expected));
  expected = -3;
  EXPECT_FALSE(DecompressBuffer(nullptr, 10, plain, false, clBzip2Fast, expected));
}

// Payloads that must not decode: cut off, asking for more than the block
// holds, or garbage. With ignore-errors a partly filled output is kept.
TEST(DecompressBufferTest, DamagedPayloadsFail) {
  auto plain = TextBytes(20000, 5);
  for (uint8_t level : {clZlibNormal, clBzip2Normal}) {
    SCOPED_TRACE(int{level});
    std::vector<uint8_t> payload, out;
    int32_t stored = 0;
    ASSERT_TRUE(CompressBuffer(plain.data(), 20000, level, payload, stored));

    int32_t expected = 20000;
    EXPECT_FALSE(DecompressBuffer(payload.data(), stored / 2, out, false, level, expected)) << "cut off";
    EXPECT_TRUE(out.empty());

    expected = 20000;
    // Still reports failure, but keeps what was decoded and lowers the expected size to that
    // length. The kept bytes must be a true beginning of the plain text.
    EXPECT_FALSE(DecompressBuffer(payload.data(), stored / 2, out, true, level, expected));
    EXPECT_LE(out.size(), size_t{20000});
    EXPECT_EQ(static_cast<size_t>(expected), out.size());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), plain.begin()));

    // The stream is whole this time and only the room is one byte short. The output may still hold
    // bytes from the call before, so it must also be emptied.
    expected = 19999;
    EXPECT_FALSE(DecompressBuffer(payload.data(), stored, out, false, level, expected)) << "wants more room";
    EXPECT_TRUE(out.empty());

    auto garbage = RandomBytes(500, 6);
    expected = 20000;
    EXPECT_FALSE(DecompressBuffer(garbage.data(), 500, out, false, level, expected)) << "garbage";
  }
}

TEST(DecompressBufferTest, ZlibDictionaryRequestFails) {
  z_stream z{};
  ASSERT_EQ(deflateInit(&z, 5), Z_OK);
  const char dict[] = "block stream piece";
  // Has to come before the first deflate call, because the header written there records that a
  // dictionary is needed. The decoder is then asked for a dictionary it does not have.
  deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dict), sizeof dict);
  const char text[] = "block stream piece block stream piece";
  uint8_t out[256];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text));
  z.avail_in = sizeof text;
  z.next_out = out;
  z.avail_out = sizeof out;
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  int32_t stored = static_cast<int32_t>(z.total_out);
  deflateEnd(&z);
  std::vector<uint8_t> plain;
  // Counts the terminating zero, as the compressed input did, so the size is right and the
  // dictionary alone makes the call fail.
  int32_t expected = sizeof text;
  EXPECT_FALSE(DecompressBuffer(out, stored, plain, false, clZlibNormal, expected));
}

}  // namespace
}  // namespace partexa
