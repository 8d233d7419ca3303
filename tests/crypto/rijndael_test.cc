/*
 * Tests the Rijndael cipher against FIPS-197 values and against itself, on both the table path and
 * the AES instruction path. The RijndaelPaths fixture selects one path for each run and restores
 * the hardware setting afterwards, because that switch lies outside the cipher objects. Other
 * tests examine the key schedule bytes, compare the two paths on chained buffers of many lengths,
 * and check the self-test block.
 */
#include <gtest/gtest.h>

#include <string>

#include "partexa/crypto/cipher.h"
#include "test_util.h"

namespace partexa::crypto {
namespace {

using testing::Bytes;
using testing::FromHex;
using testing::ToHex;

// Runs a test body once per code path: the table method and, where the
// processor has them, the AES instructions.
class RijndaelPaths : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam() && !RijndaelHardwareAvailable()) GTEST_SKIP() << "no AES instructions";
    RijndaelUseHardware(GetParam());
    // Makes sure the requested path is really active; otherwise a "Hardware" run could pass while
    // using the tables.
    ASSERT_EQ(RijndaelUsingHardware(), GetParam());
  }
  // Also runs after a skipped or failed test, so the choice does not leak into later ones.
  void TearDown() override { RijndaelUseHardware(true); }
};

INSTANTIATE_TEST_SUITE_P(Paths, RijndaelPaths, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Hardware" : "Tables"; });

TEST_P(RijndaelPaths, Fips197AppendixC) {
  struct Case {
    int32_t keyLength;
    int32_t rounds;
    const char* ciphertext;
  };
  const Case cases[] = {
      {16, 10, "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {24, 12, "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {32, 14, "8ea2b7ca516745bfeafc49904b496089"},
  };
  // The 32 bytes serve all three cases: shorter key lengths use the first 16 or 24 of them.
  const Bytes key = FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
  for (const Case& c : cases) {
    TCipher_Rijndael aes;
    aes.Init(key.data(), c.keyLength, nullptr);
    // Rounds follow the key size as bytes / 4 + 6, so 16, 24 and 32 give 10, 12 and 14.
    EXPECT_EQ(aes.RoundCount(), c.rounds);
    Bytes block = plain;
    aes.EncryptBlock(block.data());
    EXPECT_EQ(ToHex(block), c.ciphertext) << c.keyLength;
    aes.DecryptBlock(block.data());
    EXPECT_EQ(block, plain) << c.keyLength;
  }
}

TEST_P(RijndaelPaths, KeysArePaddedOrCutToTheNextAesSize) {
  const Bytes key = testing::Pattern(40, 17);
  // Builds the full-size key by hand: padded(17, 24) is the first 17 key bytes followed by 7
  // zeros.
  auto padded = [&](int32_t used, size_t size) {
    Bytes k(size, 0);
    for (int32_t i = 0; i < used; ++i) k[static_cast<size_t>(i)] = key[static_cast<size_t>(i)];
    return k;
  };
  struct Case {
    int32_t length;
    int32_t rounds;
    Bytes same;  // the full-size key it must equal
  };
  const Case cases[] = {
      {-3, 10, Bytes(16, 0)},     {0, 10, Bytes(16, 0)},     {5, 10, padded(5, 16)},
      {16, 10, padded(16, 16)},   {17, 12, padded(17, 24)},  {20, 12, padded(20, 24)},
      {24, 12, padded(24, 24)},   {25, 14, padded(25, 32)},  {32, 14, padded(32, 32)},
      {40, 14, padded(32, 32)},
  };
  const Bytes plain = testing::Pattern(16, 3);
  for (const Case& c : cases) {
    TCipher_Rijndael a, b;
    // Lengths of 0 or less must act as a 16-byte zero key, and 40 must act as 32 with the last 8
    // bytes ignored.
    a.Init(key.data(), c.length, nullptr);
    b.Init(c.same.data(), static_cast<int32_t>(c.same.size()), nullptr);
    EXPECT_EQ(a.RoundCount(), c.rounds) << c.length;
    // With no vector given, the default one is derived from the key, so equal vectors are a
    // further sign of equal keys.
    EXPECT_EQ(ToHex(a.InitVector(), 16), ToHex(b.InitVector(), 16)) << c.length;
    Bytes x = plain, y = plain;
    a.EncryptBlock(x.data());
    b.EncryptBlock(y.data());
    EXPECT_EQ(x, y) << c.length;
    a.DecryptBlock(x.data());
    EXPECT_EQ(x, plain) << c.length;
  }
}

TEST_P(RijndaelPaths, DefaultInitialVectorIsTheEncryptionOfAllOnes) {
  const Bytes key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
  TCipher_Rijndael aes;
  aes.Init(key.data(), 16, nullptr);
  Bytes ones(16, 0xFF);
  aes.EncryptBlock(ones.data());
  EXPECT_EQ(ToHex(aes.InitVector(), 16), ToHex(ones));
  // Chaining starts from the initial vector, and the single-block call above must not have moved
  // it.
  EXPECT_EQ(ToHex(aes.ChainBlock(), 16), ToHex(ones));
}

TEST(RijndaelSchedule, HalvesFollowTheKeyExpansionAndTheEquivalentInverse) {
  // FIPS-197 Appendix A.1: the last round key of the AES-128 example.
  const Bytes key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
  TCipher_Rijndael aes;
  aes.Init(key.data(), 16, nullptr);
  // Each half has room for 15 round keys of 16 bytes, 240 in all, with the decryption half
  // starting at 240. AES-128 fills 11 of them, so bytes 176 to 239 stay zero.
  const uint8_t* s = aes.KeySchedule();
  EXPECT_EQ(ToHex(s, 16), ToHex(key));
  EXPECT_EQ(ToHex(s + 160, 16), "d014f9a8c9ee2589e13f0cc8b6630ca6");
  EXPECT_EQ(Bytes(s + 176, s + 240), Bytes(64, 0));  // after round key 10
  EXPECT_EQ(ToHex(s + 240, 16), ToHex(s, 16));        // round key 0 as is
  EXPECT_EQ(ToHex(s + 400, 16), ToHex(s + 160, 16));  // round key 10 as is
  // Offset 256 is round key 1 of the decryption half (240 + 16), compared with round key 1 at 16.
  EXPECT_NE(ToHex(s + 256, 16), ToHex(s + 16, 16));   // middle keys transformed
}

TEST(RijndaelPathsAgree, ChainXorGivesTheSameBytesOnBothPaths) {
  if (!RijndaelHardwareAvailable()) GTEST_SKIP() << "no AES instructions";
  // Lengths around the eight-block groups of the parallel decryption.
  const size_t lengths[] = {1, 16, 127, 128, 129, 16 * 8 * 3 + 16 * 5 + 7, 70000};
  const Bytes key = testing::Pattern(32, 5);
  for (int32_t keyLength : {16, 24, 32}) {
    // The sixth length is 471: three groups of eight blocks, five single blocks and a 7-byte tail.
    for (size_t n : lengths) {
      const Bytes plain = testing::Pattern(n, static_cast<uint8_t>(n));
      // First index: path, 0 for tables and 1 for hardware. Second index: 0 for the ciphertext, 1
      // for the decrypted text with the final chain block appended.
      Bytes results[2][2];
      for (int hw = 0; hw < 2; ++hw) {
        RijndaelUseHardware(hw == 1);
        TCipher_Rijndael enc, dec;
        enc.Init(key.data(), keyLength, nullptr);
        dec.Init(key.data(), keyLength, nullptr);
        results[hw][0] = plain;
        enc.EncryptBuffer(plain.data(), results[hw][0].data(), static_cast<int32_t>(n));
        results[hw][1] = results[hw][0];
        // Decrypts in place, so each ciphertext block must be kept for chaining before it is
        // overwritten.
        dec.DecryptBuffer(results[hw][1].data(), results[hw][1].data(), static_cast<int32_t>(n));
        // Appending the chain block makes the comparison below cover the state left for a
        // following call, not just the output.
        results[hw][1].insert(results[hw][1].end(), dec.ChainBlock(), dec.ChainBlock() + 16);
      }
      RijndaelUseHardware(true);
      EXPECT_EQ(results[0][0], results[1][0]) << keyLength << "/" << n;
      EXPECT_EQ(results[0][1], results[1][1]) << keyLength << "/" << n;
      // Only the first n bytes are text; the 16 after them are the chain block.
      EXPECT_EQ(Bytes(results[1][1].begin(), results[1][1].begin() + static_cast<long>(n)), plain);
    }
  }
}

TEST(RijndaelSelfTest, ReferenceBlockIsTheSharedBlockUnderItsOwnKey) {
  TCipher_Rijndael aes;
  // The shared block is both key and plaintext: its first 16 bytes form the key, and 32 bytes are
  // encrypted.
  aes.Init(SharedTestBlock(), 16, nullptr);
  Bytes block(SharedTestBlock(), SharedTestBlock() + 32);
  aes.EncryptBuffer(block.data(), block.data(), 32);
  EXPECT_EQ(ToHex(block), ToHex(TCipher_Rijndael::SelfTestBlock(), 32));
  // Compares pointers: the base class returns the shared block itself, whereas the Rijndael
  // version gives the encrypted one.
  EXPECT_EQ(TCipher::SelfTestBlock(), SharedTestBlock());
}

}  // namespace
}  // namespace partexa::crypto
