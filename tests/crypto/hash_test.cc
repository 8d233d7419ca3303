/*
 * Checks the MD4 and RIPEMD-128 classes through their streaming calls: Start, then Feed for each
 * piece of input, then Finish, after which DigestBytes holds the result. The Digest templates run
 * that sequence in one go and return hex, so later tests use them as the reference for split,
 * restarted or buffered runs. Published vectors fix the values, and small subclasses expose the
 * chaining words and the number of compressions. The last group drives the same classes through
 * ProcessBuffer, where a hash acts as a buffer transform.
 */
#include "partexa/crypto/hash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "partexa/platform/coding.h"
#include "partexa/platform/memory.h"
#include "test_util.h"

namespace partexa::crypto {
namespace {

using testing::Bytes;
using testing::ToHex;

template <class H>
std::string Digest(const void* data, size_t n) {
  H h;
  h.Start();
  // Feed takes a signed 32-bit length, so a message must stay below 2^31 bytes; the longest one
  // used here has one million.
  h.Feed(data, static_cast<int32_t>(n));
  h.Finish();
  return ToHex(h.DigestBytes(), static_cast<size_t>(h.DigestSize()));
}

template <class H>
std::string Digest(const std::string& s) {
  return Digest<H>(s.data(), s.size());
}

struct Vector {
  std::string message;
  const char* md4;
  const char* ripemd128;
};

// Must stay above kVectors, which copies it during static initialization; that runs from top to
// bottom within a file. At 62 characters it leaves no room for the padding in its block, so Finish
// needs a second one.
const std::string kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Repeat("1234567890", 8) gives 80 characters: one full 64-byte block and a 16-byte tail.
std::string Repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// RFC 1320 appendix A.5 and the RIPEMD-128 authors' test messages.
const Vector kVectors[] = {
    {"", "31d6cfe0d16ae931b73c59d7e0c089c0", "cdf26213a150dc3ecb610f18f6b38b46"},
    {"a", "bde52cb31de33e46245e05fbdbd6fb24", "86be7afa339d0fc7cfc785e72f578d33"},
    {"abc", "a448017aaf21d8525fc10ae87aa6729d", "c14a12199c66e4ba84636b0f69144c77"},
    {"message digest", "d9130a8164549fe818874806e1c7014b", "9e327b3d6e523062afc1132d7df9d1b8"},
    {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9",
     "fd2aa607f71dc8f510714922b371834e"},
    {kAlnum, "043f8582f241db351ce627e153e7f0e4", "d1e959eb179c911faea4624c60c5c702"},
    {Repeat("1234567890", 8), "e33b4ddc9c38f2199c3e7b164fcc0536",
     "3f45ef194732c2dbb2c4a2c769795fa3"},
};

TEST(HashVectors, Md4MatchesRfc1320Suite) {
  for (const Vector& v : kVectors) EXPECT_EQ(Digest<THash_MD4>(v.message), v.md4) << v.message;
}

TEST(HashVectors, RipeMd128MatchesPublishedVectors) {
  for (const Vector& v : kVectors) {
    EXPECT_EQ(Digest<THash_RipeMD128>(v.message), v.ripemd128) << v.message;
  }
  // The authors' multi-block message of 56 characters and one million 'a'.
  EXPECT_EQ(Digest<THash_RipeMD128>(std::string(
                "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "a1aa0689d0fafa2ddc22e88b49133a06");
  // One million is exactly 15625 blocks of 64 bytes, so the padding fills a block of its own.
  EXPECT_EQ(Digest<THash_RipeMD128>(std::string(1000000, 'a')), "4a7f5723f954eba1216c9d8f6320431f");
}

// The chaining words as numbers, next to the digest bytes.
class WordView : public THash_RipeMD128 {
 public:
  // Reloads the chain on each call, so a change to the digest bytes shows up at once. The index
  // must be 0 to 3.
  uint32_t Word(int i) const {
    uint32_t h[4];
    LoadChain(h);
    return h[i];
  }
};

// The digest is the chaining words with the low-order byte first (RFC 1320
// 3.3 and 3.5; RIPEMD-128 the same). A hash that showed its words in the
// host's byte order passes every vector on a little-endian host and fails
// here on a big-endian one: the words are checked as numbers and as bytes.
TEST(HashByteOrder, DigestIsTheWordsLittleEndian) {
  WordView h;
  h.Start();
  // Before any Feed the digest bytes already show the initial state: 0x67452301 appears as 01 23
  // 45 67.
  EXPECT_EQ(ToHex(h.DigestBytes(), 16), "0123456789abcdeffedcba9876543210");  // A = 0x67452301 ...
  h.Feed("abc", 3);
  h.Finish();
  // The same digest as numbers: 0x19124AC1 is stored as c1 4a 12 19, the first four bytes of the
  // hex string below.
  const uint32_t words[4] = {0x19124AC1u, 0xBAE4669Cu, 0x0F6B6384u, 0x774C1469u};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(h.Word(i), words[i]) << i;
    EXPECT_EQ(LoadLE32(h.DigestBytes() + 4 * i), words[i]) << i;
  }
  EXPECT_EQ(ToHex(h.DigestBytes(), 16), "c14a12199c66e4ba84636b0f69144c77");
  // Bytes written into the digest are the state the next block starts
  // from, read the same way.
  StoreLE32(h.DigestBytes(), 0x01020304u);
  EXPECT_EQ(h.Word(0), 0x01020304u);
  EXPECT_EQ(h.DigestBytes()[0], 0x04);
}

// Counts compressions so the padding layout can be seen.
class CountingMd4 : public THash_MD4 {
 public:
  int compressions = 0;

 protected:
  // Counts first, then passes the block to the real compression so that the digest stays valid and
  // can be checked in the same run.
  void CompressBlock(const uint8_t* block) override {
    ++compressions;
    THash_MD4::CompressBlock(block);
  }
};

TEST(HashPadding, BoundaryLengthsGiveStandardDigestsAndBlockCounts) {
  struct Case {
    int length;
    // Padding needs one marker byte and an 8-byte length. A 55-byte tail fits (55 + 1 + 8 = 64),
    // while 56 needs a second block; a length of 64 leaves an empty tail and takes one.
    int finishBlocks;  // blocks compressed by Finish
    const char* md4;   // of `length` letters 'a'
  };
  const Case cases[] = {
      {55, 1, "c889c81dd86c4d2e025778944ea02881"}, {56, 2, "d5f9a9e9257077a5f08b0b92f348b0ad"},
      {63, 2, "7ea3da77432d44c323671097d1348fc8"}, {64, 1, "52f5076fabd22680234a3fa9f9dc5732"},
      {119, 1, "e65dd227ccef97fa1d34d70189120f76"}, {120, 2, "b03ddbd470b47c013e0c7ab2ddd763db"},
  };
  for (const Case& c : cases) {
    const std::string m(static_cast<size_t>(c.length), 'a');
    CountingMd4 h;
    h.Start();
    h.Feed(m.data(), c.length);
    // Feed compresses full blocks as they arrive, so its count is subtracted: at 119 bytes, one
    // block is done here and the 55-byte tail is left to Finish.
    const int beforeFinish = h.compressions;
    h.Finish();
    EXPECT_EQ(h.compressions - beforeFinish, c.finishBlocks) << c.length;
    EXPECT_EQ(ToHex(h.DigestBytes(), 16), c.md4) << c.length;
    // The count stays at the message length; padding bytes must not be added to it.
    EXPECT_EQ(h.ByteCount(), static_cast<uint32_t>(c.length));
  }
}

// Holds no state. It exists so that each typed test below is built once for each class in
// HashTypes.
template <class H>
class HashFamily : public ::testing::Test {};
using HashTypes = ::testing::Types<THash_MD4, THash_RipeMD128>;
TYPED_TEST_SUITE(HashFamily, HashTypes);

TYPED_TEST(HashFamily, AnySplitOfTheInputGivesTheSameDigest) {
  const Bytes m = testing::Pattern(200);
  const std::string whole = Digest<TypeParam>(m.data(), m.size());
  // Every two-part split, including the empty parts.
  for (size_t cut = 0; cut <= m.size(); ++cut) {
    TypeParam h;
    h.Start();
    h.Feed(m.data(), static_cast<int32_t>(cut));
    // At cut 200 the pointer is one past the end and the length is 0, so nothing may be read
    // through it.
    h.Feed(m.data() + cut, static_cast<int32_t>(m.size() - cut));
    h.Finish();
    ASSERT_EQ(ToHex(h.DigestBytes(), 16), whole) << "cut at " << cut;
  }
  // Byte by byte, and runs of 63 + 1 and 64 + 64.
  for (size_t step : {size_t{1}, size_t{63}, size_t{64}}) {
    TypeParam h;
    h.Start();
    // The last piece is cut to what remains: a step of 63 gives 63, 63, 63 and 11, and a step of
    // 64 ends with 8.
    for (size_t i = 0; i < m.size(); i += step) {
      h.Feed(m.data() + i, static_cast<int32_t>(std::min(step, m.size() - i)));
    }
    h.Finish();
    EXPECT_EQ(ToHex(h.DigestBytes(), 16), whole) << "step " << step;
  }
}

TYPED_TEST(HashFamily, FeedIgnoresEmptyAndNegativeLengths) {
  const Bytes m = testing::Pattern(30);
  TypeParam h;
  h.Start();
  h.Feed(m.data(), 30);
  for (int32_t bad : {0, -5}) h.Feed(m.data(), bad);
  EXPECT_EQ(h.ByteCount(), 30u);
  h.Finish();
  EXPECT_EQ(ToHex(h.DigestBytes(), 16), Digest<TypeParam>(m.data(), m.size()));
}

TYPED_TEST(HashFamily, StartBeginsANewMessage) {
  TypeParam h;
  h.Start();
  h.Feed("leftover", 8);
  // The 8 bytes fed so far are less than a block and still wait in the object. Start must drop
  // them and their count, or the digest would cover "leftoverabc".
  h.Start();
  h.Feed("abc", 3);
  h.Finish();
  EXPECT_EQ(ToHex(h.DigestBytes(), 16), Digest<TypeParam>(std::string("abc")));
}

TYPED_TEST(HashFamily, ExpectedDigestIsTheDigestOfTheSharedTestBlock) {
  TypeParam h;
  EXPECT_EQ(ToHex(h.ExpectedDigest(), 16),
            Digest<TypeParam>(SharedTestBlock(), kSharedTestBlockSize));
}

TYPED_TEST(HashFamily, DestructionZeroesTheDigest) {
  // The object is built in a local array so that its bytes can still be examined through the array
  // once the destructor has run.
  alignas(TypeParam) unsigned char storage[sizeof(TypeParam)];
  auto* h = new (storage) TypeParam();
  h->Start();
  h->Feed("password", 8);
  h->Finish();
  const uint8_t* digest = h->DigestBytes();
  // Without this check, a digest that was zero from the start would let the final comparison pass
  // with nothing erased.
  ASSERT_NE(ToHex(digest, 16), std::string(32, '0'));
  const ptrdiff_t offset = digest - storage;
  h->~TypeParam();
  EXPECT_EQ(ToHex(storage + offset, 16), std::string(32, '0'));
}

TEST(HashClasses, DefaultKeyHashMakesRipeMd128) {
  const THashClass* c = DefaultKeyHash();
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->Name, "THash_RipeMD128");
  Ref<THash> h = c->Create();
  EXPECT_EQ(h->RefCount(), 1);
  EXPECT_STREQ(h->ClassName(), "THash_RipeMD128");
  EXPECT_EQ(h->DigestSize(), 16);
}

// --- The hash as a protection ------------------------------------------------

TEST(HashProtection, CalculateDigestsTheWholeBuffer) {
  Bytes m = testing::Pattern(5000);
  const Bytes original = m;
  THash_RipeMD128 h;
  // There is no Start or Finish here, so ProcessBuffer has to run the whole sequence itself for
  // the digest to match.
  h.ProcessBuffer(m.data(), static_cast<int32_t>(m.size()), actCalculate);
  EXPECT_EQ(m, original);
  EXPECT_EQ(ToHex(h.DigestBytes(), 16), Digest<THash_RipeMD128>(original.data(), original.size()));
}

TEST(HashProtection, EncodeAndDecodeAreInverseKeyStreams) {
  const Bytes original = testing::Pattern(37);
  Bytes m = original;
  THash_MD4 h;
  h.ProcessBuffer(m.data(), 37, actEncode);
  EXPECT_NE(m, original);
  // The same object is used again, so the second call must restart the key stream instead of
  // continuing it. The length 37 is no multiple of the 16-byte digest, which covers a short tail
  // too.
  h.ProcessBuffer(m.data(), 37, actDecode);
  EXPECT_EQ(m, original);
}

TEST(HashProtection, OneWayReplacesChunksByRunningDigests) {
  Bytes m = testing::Pattern(20);
  const Bytes original = m;
  THash_MD4 h;
  h.ProcessBuffer(m.data(), 20, actOneWay);
  // First chunk: the digest of the first 16 bytes.
  EXPECT_EQ(ToHex(m.data(), 16), Digest<THash_MD4>(original.data(), 16));
  // The last 4 of the 20 bytes are checked only for having changed, not for a particular value.
  EXPECT_NE(Bytes(m.begin() + 16, m.end()), Bytes(original.begin() + 16, original.end()));
}

}  // namespace
}  // namespace partexa::crypto
