/*
 * Checks the Rijndael cipher against fixed ciphertexts, against a model of each chaining mode, and
 * by round trips through linked protections and streams. The state that matters between calls is
 * the chain block: it starts as the initial vector and moves on with the data, so the Encrypt and
 * Decrypt helpers build a new object for each call. Tests that keep one object do so to see what
 * the chain block carries over, or how a reset or a new key brings it back.
 */
#include "partexa/crypto/cipher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "partexa/platform/stream.h"
#include "test_util.h"

namespace partexa::crypto {
namespace {

using testing::Bytes;
using testing::FromHex;
using testing::ToHex;

// Takes the data by value and works in place on that copy, so the caller's plain bytes stay
// available for comparison.
Bytes Encrypt(const std::string& password, Bytes data, TChainMode mode = chainXor) {
  TCipher_Rijndael c(password, nullptr);
  c.SetChainMode(mode);
  c.EncryptBuffer(data.data(), data.data(), static_cast<int32_t>(data.size()));
  return data;
}

Bytes Decrypt(const std::string& password, Bytes data, TChainMode mode = chainXor) {
  TCipher_Rijndael c(password, nullptr);
  c.SetChainMode(mode);
  c.DecryptBuffer(data.data(), data.data(), static_cast<int32_t>(data.size()));
  return data;
}

// Copies the 16 bytes, because the pointers the cipher hands out show live state that later calls
// change.
Bytes Block(const uint8_t* p) { return Bytes(p, p + 16); }

// --- The container's use -----------------------------------------------------

TEST(CipherContainerUse, CheckBlockHasTheStoredForm) {
  // AES-128 under RIPEMD-128("open sesame") = c81b53eb9e3acbfc99cbe3eb00f01bc9,
  // IV = E(16 x 0xFF), chainXor over six blocks and a 4-byte final part.
  const Bytes plain = testing::Pattern(100);
  const Bytes cipher = Encrypt("open sesame", plain);
  EXPECT_EQ(ToHex(cipher),
            "2fee20b62993da10f1daf8faf15c79cd2ab7116df67a3f60fac6ad15dd2cd09ae941cd132cbeea84"
            "647f6c206b4aadb5072d0bb3cf9222c0b244d357a5f4ceb032b738fb3fee495744f5231bb55606f1"
            "79901ca3b454ad4800312db2b3ad81ea7ec01eec");
  TCipher_Rijndael c("open sesame", nullptr);
  EXPECT_EQ(ToHex(c.InitVector(), 16), "572f861b81b751188a06cde58865e7bb");
  EXPECT_EQ(c.RoundCount(), 10);
}

TEST(CipherContainerUse, FreshObjectsRoundTripBothWays) {
  // The lengths cover a final part alone (1, 15), exact blocks (16), and blocks with a rest: 4099
  // is 256 blocks and 3 bytes.
  for (size_t n : {size_t{1}, size_t{15}, size_t{16}, size_t{100}, size_t{1000}, size_t{4099}}) {
    const Bytes plain = testing::Pattern(n);
    const Bytes stored = Encrypt("clave", plain);
    // No padding is added, so the stored form fits in the space of the plain one.
    ASSERT_EQ(stored.size(), n);
    EXPECT_NE(stored, plain);
    const Bytes opened = Decrypt("clave", stored);
    EXPECT_EQ(opened, plain) << n;
    // The password check decrypts, then encrypts back to the stored form.
    EXPECT_EQ(Encrypt("clave", opened), stored) << n;
  }
}

TEST(CipherContainerUse, EqualBuffersAndPasswordsGiveEqualCiphertexts) {
  const Bytes plain = testing::Pattern(64);
  EXPECT_EQ(Encrypt("uno", plain), Encrypt("uno", plain));
  EXPECT_NE(Encrypt("uno", plain), Encrypt("dos", plain));
  // A wrong password raises no error in decryption; it just gives other bytes, so a caller has to
  // detect it by comparing content.
  EXPECT_NE(Decrypt("uno", Encrypt("uno", plain)), Decrypt("dos", Encrypt("uno", plain)));
}

TEST(CipherContainerUse, ShortBuffersAreThePrefixOfOneKeyStream) {
  // Below 16 bytes there is no full block, and the data is only XORed with the encrypted initial
  // vector. That stream depends on the password alone, so each length uses a prefix of the same 15
  // bytes.
  TCipher_Rijndael probe("corta", nullptr);
  Bytes stream = Block(probe.InitVector());
  probe.EncryptBlock(stream.data());  // E(InitVector)
  for (size_t n = 1; n < 16; ++n) {
    const Bytes plain = testing::Pattern(n, static_cast<uint8_t>(n));
    const Bytes out = Encrypt("corta", plain);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(out[i], plain[i] ^ stream[i]) << n << "/" << i;
  }
}

TEST(CipherContainerUse, EmptyPasswordLeavesTheObjectUnusable) {
  TCipher_Rijndael c("", nullptr);
  EXPECT_FALSE(c.Ready());
  Bytes data(8, 7);
  // Failure has to come before the first byte is touched, so the buffer is compared after the
  // exception too.
  const auto expectNotInitialized = [&](auto&& call) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const ECipherException& e) {
      EXPECT_EQ(e.FailureCode(), 3);
      EXPECT_STREQ(e.what(), "TCipher_Rijndael is not initialized call Init() or InitKey() before.");
    }
    EXPECT_EQ(data, Bytes(8, 7));
  };
  expectNotInitialized([&] { c.EncryptBuffer(data.data(), data.data(), 8); });
  expectNotInitialized([&] { c.DecryptBuffer(data.data(), data.data(), 8); });
  // Even a length of zero is refused: the test for a key comes before the shortcut for empty data.
  expectNotInitialized([&] { c.EncryptBuffer(data.data(), data.data(), 0); });
  expectNotInitialized([&] { c.ProcessBuffer(data.data(), 8, actEncode); });
}

// --- Chaining ----------------------------------------------------------------

TEST(CipherChain, ChainBlockCarriesOverBetweenCalls) {
  const Bytes plain = testing::Pattern(32);
  const Bytes whole = Encrypt("cadena", plain);
  struct Split {
    int32_t first;
    bool same;
  };
  // Data may be split only at multiples of 16. After 16 bytes the chain goes on as in one call. A
  // first part of 20 is one block and a 4-byte final part, so the second call starts a new block
  // at byte 20, where the single call has one at 16.
  for (const Split s : {Split{16, true}, Split{0, true}, Split{20, false}, Split{5, false}}) {
    TCipher_Rijndael c("cadena", nullptr);
    Bytes out = plain;
    c.EncryptBuffer(out.data(), out.data(), s.first);
    c.EncryptBuffer(out.data() + s.first, out.data() + s.first, 32 - s.first);
    EXPECT_EQ(out == whole, s.same) << s.first;
  }
}

TEST(CipherChain, LengthZeroChangesNothing) {
  TCipher_Rijndael c("cero", nullptr);
  const Bytes chain = Block(c.ChainBlock());
  uint8_t byte = 0x42;
  c.EncryptBuffer(&byte, &byte, 0);
  c.DecryptBuffer(&byte, &byte, 0);
  EXPECT_EQ(byte, 0x42);
  EXPECT_EQ(Block(c.ChainBlock()), chain);
}

TEST(CipherChain, ResetChainReturnsToTheInitialVector) {
  TCipher_Rijndael c("reinicio", nullptr);
  Bytes data = testing::Pattern(40);
  c.EncryptBuffer(data.data(), data.data(), 40);
  const Bytes moved = Block(c.ChainBlock());
  ASSERT_NE(moved, Block(c.InitVector()));
  c.ResetChain();
  EXPECT_EQ(Block(c.ChainBlock()), Block(c.InitVector()));
  // The reset leaves the chain value from just before it in the work block, so that value is still
  // in memory until something overwrites it.
  EXPECT_EQ(Block(c.WorkBlock()), moved);
  Bytes again = testing::Pattern(40);
  c.EncryptBuffer(again.data(), again.data(), 40);
  EXPECT_EQ(again, data);
}

// The modes written out from their definitions, on top of a keyed object's
// single-block operations.
struct ModeModel {
  // Used for single-block operations only; the chaining is done in f. It is a reference, so the
  // keyed object has to outlive the model.
  TCipher_Rijndael& k;
  // Starts as the initial vector. After Run it holds the final chain value, which the tests
  // compare with ChainBlock().
  Bytes f;
  Bytes E(Bytes x) {
    k.EncryptBlock(x.data());
    return x;
  }
  Bytes D(Bytes x) {
    k.DecryptBlock(x.data());
    return x;
  }
  static Bytes Xor(const Bytes& a, const Bytes& b) {
    Bytes r(a.size());
    for (size_t i = 0; i < a.size(); ++i) r[i] = a[i] ^ b[i];
    return r;
  }
  void Shift(uint8_t in) {
    f.erase(f.begin());
    f.push_back(in);
  }
  // Final part as a stream of E(F); F ^= E(F).
  void StreamTail(const uint8_t* in, uint8_t* out, size_t r) {
    // The same XOR serves both directions, which is why this takes no flag and why the final part
    // needs no block decryption. The rest r is below 16, so one block of stream is enough.
    const Bytes w = E(f);
    for (size_t i = 0; i < r; ++i) out[i] = in[i] ^ w[i];
    f = Xor(f, w);
  }
  Bytes Run(TChainMode mode, bool encrypt, const Bytes& in) {
    Bytes out = in;
    const size_t blocks = in.size() / 16, r = in.size() % 16;
    auto blk = [&](size_t i) { return Bytes(in.begin() + 16 * i, in.begin() + 16 * i + 16); };
    auto put = [&](size_t i, const Bytes& b) { std::memcpy(out.data() + 16 * i, b.data(), 16); };
    switch (mode) {
      case chainXor:
        for (size_t i = 0; i < blocks; ++i) {
          if (encrypt) {
            const Bytes c = E(Xor(blk(i), f));
            put(i, c);
            f = Xor(c, f);
          } else {
            put(i, Xor(D(blk(i)), f));
            // Both directions must feed on the ciphertext. Here that is the input block, read from
            // `in`, which stays intact while `out` is filled.
            f = Xor(blk(i), f);
          }
        }
        if (r) StreamTail(in.data() + 16 * blocks, out.data() + 16 * blocks, r);
        break;
      case chainCBC:
        for (size_t i = 0; i < blocks; ++i) {
          if (encrypt) {
            // The ciphertext block itself becomes the next feedback, where chainXor also mixes in
            // the old one.
            f = E(Xor(blk(i), f));
            put(i, f);
          } else {
            put(i, Xor(D(blk(i)), f));
            f = blk(i);
          }
        }
        if (r) StreamTail(in.data() + 16 * blocks, out.data() + 16 * blocks, r);
        break;
      case chainCFB8:
        for (size_t i = 0; i < in.size(); ++i) {
          out[i] = in[i] ^ E(f)[0];
          // The ciphertext byte enters the register either way: the output when encrypting, the
          // input when decrypting. Each byte costs one block encryption.
          Shift(encrypt ? out[i] : in[i]);
        }
        break;
      case chainOFB8:
        for (size_t i = 0; i < in.size(); ++i) {
          const uint8_t w = E(f)[0];
          out[i] = in[i] ^ w;
          // The stream byte is shifted in, not the data, so encryption and decryption are the same
          // operation.
          Shift(w);
        }
        break;
      case chainECB:
        // Full blocks leave f alone, so a final part is always XORed with the encrypted initial
        // vector.
        for (size_t i = 0; i < blocks; ++i) put(i, encrypt ? E(blk(i)) : D(blk(i)));
        if (r) StreamTail(in.data() + 16 * blocks, out.data() + 16 * blocks, r);
        break;
      case macXor:
      case macCBC:
        for (size_t i = 0; i < blocks; ++i) {
          // The mac modes change only f and take no notice of the direction; `out` remains the
          // copy of the input made at the top.
          f = mode == macXor ? Xor(f, E(Xor(blk(i), f))) : E(Xor(blk(i), f));
        }
        if (r) f = Xor(f, E(f));
        break;
      case macCFB8:
        for (size_t i = 0; i < in.size(); ++i) Shift(in[i] ^ E(f)[0]);
        break;
    }
    return out;
  }
};

class CipherModes : public ::testing::TestWithParam<TChainMode> {};

TEST_P(CipherModes, FollowTheirDefinitionInBothDirections) {
  const TChainMode mode = GetParam();
  // Depends on the order of the enum: the mac modes come after the chaining ones, starting with
  // macXor.
  const bool mac = mode >= macXor;
  TCipher_Rijndael keyed("modos", nullptr);
  for (size_t n : {size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{48}, size_t{100},
                   size_t{200}}) {
    const Bytes plain = testing::Pattern(n);
    ModeModel model{keyed, Block(keyed.InitVector())};
    const Bytes expect = model.Run(mode, true, plain);

    TCipher_Rijndael c("modos", nullptr);
    c.SetChainMode(mode);
    // The filler shows whether anything was written, which a buffer of zeros would show less
    // clearly.
    Bytes out(n, 0xCC);
    c.EncryptBuffer(plain.data(), out.data(), static_cast<int32_t>(n));
    EXPECT_EQ(out, mac ? Bytes(n, 0xCC) : expect) << n;  // mac modes write nothing
    EXPECT_EQ(Block(c.ChainBlock()), model.f) << n;

    // Decryption, in place, with a fresh object.
    TCipher_Rijndael d("modos", nullptr);
    d.SetChainMode(mode);
    // A mac mode produced no ciphertext, so the plain bytes go in and have to come out unchanged.
    Bytes back = mac ? plain : expect;
    d.DecryptBuffer(back.data(), back.data(), static_cast<int32_t>(n));
    EXPECT_EQ(back, plain) << n;
    if (mac) {
      EXPECT_EQ(Block(d.ChainBlock()), model.f) << n;  // the same value both ways
    } else {
      // The chain has to be followed again for decryption, and the model has to undo its own
      // output, or agreement with the cipher would prove little.
      ModeModel inverse{keyed, Block(keyed.InitVector())};
      EXPECT_EQ(inverse.Run(mode, false, expect), plain) << n;
      EXPECT_EQ(Block(d.ChainBlock()), inverse.f) << n;
    }
  }
}

TEST_P(CipherModes, InPlaceAndSeparateDestinationAgree) {
  const TChainMode mode = GetParam();
  // 77 bytes are four blocks and 13 bytes, so both block chaining and the final part run. In
  // place, decryption overwrites ciphertext that the chain still needs, and has to save it first.
  const Bytes plain = testing::Pattern(77);
  for (bool encrypt : {true, false}) {
    TCipher_Rijndael a("lugar", nullptr), b("lugar", nullptr);
    a.SetChainMode(mode);
    b.SetChainMode(mode);
    Bytes inPlace = plain;
    Bytes separate(77, 0);
    if (encrypt) {
      a.EncryptBuffer(inPlace.data(), inPlace.data(), 77);
      b.EncryptBuffer(plain.data(), separate.data(), 77);
    } else {
      a.DecryptBuffer(inPlace.data(), inPlace.data(), 77);
      b.DecryptBuffer(plain.data(), separate.data(), 77);
    }
    // A mac mode leaves one buffer with the plain bytes and the other with zeros, so only the
    // chain blocks can be compared.
    if (mode < macXor) {
      EXPECT_EQ(inPlace, separate) << encrypt;
    }
    EXPECT_EQ(Block(a.ChainBlock()), Block(b.ChainBlock())) << encrypt;
  }
}

INSTANTIATE_TEST_SUITE_P(AllEight, CipherModes,
                         ::testing::Values(chainXor, chainCBC, chainCFB8, chainOFB8, chainECB,
                                           macXor, macCBC, macCFB8));

// --- Key setup and wiping ----------------------------------------------------

TEST(CipherKeySetup, KeyHashNoLongerHoldsThePasswordDigest) {
  const std::string password = "open sesame";
  TCipher_Rijndael c(password, nullptr);
  THash* h = c.KeyHash();
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(h->ClassName(), "THash_RipeMD128");
  const Bytes digest = FromHex("c81b53eb9e3acbfc99cbe3eb00f01bc9");
  EXPECT_NE(Block(h->DigestBytes()), digest);
  // It holds the digest encrypted from the initial vector.
  EXPECT_EQ(Block(h->DigestBytes()), Encrypt(password, digest));
  // Encrypting the digest moved the chain, so key setup has to reset it, or the first data would
  // not start from the initial vector.
  EXPECT_EQ(Block(c.ChainBlock()), Block(c.InitVector()));
}

TEST(CipherKeySetup, InitKeyWithAVectorAndReKeying) {
  const Bytes vector = testing::Pattern(16, 9);
  TCipher_Rijndael c("primera", nullptr);
  c.InitKey("segunda", vector.data());
  EXPECT_EQ(Block(c.InitVector()), vector);
  EXPECT_EQ(Block(c.ChainBlock()), vector);
  // With no vector given, one is derived from the key again; the vector set above must not linger,
  // or the result would differ from that of a fresh object.
  c.InitKey("segunda", nullptr);  // re-keyed like a fresh object
  const Bytes plain = testing::Pattern(50);
  Bytes out = plain;
  c.EncryptBuffer(out.data(), out.data(), 50);
  EXPECT_EQ(out, Encrypt("segunda", plain));
}

TEST(CipherKeySetup, WipeStateLeavesNoKeyMaterial) {
  TCipher_Rijndael c("borrar", nullptr);
  Bytes data = testing::Pattern(33);
  c.EncryptBuffer(data.data(), data.data(), 33);
  c.WipeState();
  EXPECT_FALSE(c.Ready());
  // 0xFF is the value that the initial vector is encrypted from, so the wiped vector no longer
  // depends on the key.
  EXPECT_EQ(Block(c.InitVector()), Bytes(16, 0xFF));
  EXPECT_EQ(Block(c.ChainBlock()), Bytes(16, 0xFF));
  EXPECT_EQ(Block(c.WorkBlock()), Bytes(16, 0x00));
  EXPECT_EQ(Bytes(c.KeySchedule(), c.KeySchedule() + c.ScheduleSize()), Bytes(480, 0x00));
  EXPECT_THROW(c.EncryptBuffer(data.data(), data.data(), 33), ECipherException);
}

TEST(CipherKeySetup, StateFlagsAndSizes) {
  // The -1 values show that each size is really set. The second call has to replace 16, 32 and 480
  // with zeros, so the base class cannot just leave them.
  int32_t block = -1, maxKey = -1, schedule = -1;
  TCipher_Rijndael::QuerySizes(block, maxKey, schedule);
  EXPECT_EQ(block, 16);
  EXPECT_EQ(maxKey, 32);
  EXPECT_EQ(schedule, 480);
  TCipher::QuerySizes(block, maxKey, schedule);
  EXPECT_EQ(block + maxKey + schedule, 0);

  TCipher_Rijndael c("banderas", nullptr);
  EXPECT_EQ(c.ChainMode(), chainXor);
  EXPECT_EQ(c.StateFlags(), 1u << TCipher::kReadyFlag);
  // Setting another flag must not clear the ready flag.
  c.SetStateFlag(5, true);
  EXPECT_TRUE(c.GetStateFlag(5));
  EXPECT_TRUE(c.Ready());
}

// --- The cipher as a protection ----------------------------------------------

TEST(CipherProtection, EncodeRunsFromTheFarEndAndDecodeFromTheHead) {
  Ref<TCipher_Rijndael> tail = MakeRef<TCipher_Rijndael>("cola");
  TCipher_Rijndael head("cabeza", tail.Get());
  const Bytes plain = testing::Pattern(70);
  Bytes data = plain;
  head.ProcessBuffer(data.data(), 70, actEncode);
  // Encoding applies the linked protection first and the head last, so the head's layer lies
  // outside and decoding has to remove it first.
  EXPECT_EQ(data, Encrypt("cabeza", Encrypt("cola", plain)));
  // Each action starts from the initial vector again.
  head.ProcessBuffer(data.data(), 70, actDecode);
  EXPECT_EQ(data, plain);
}

TEST(CipherProtection, DisabledActionsOnlyPassTheDataOn) {
  Ref<TCipher_Rijndael> tail = MakeRef<TCipher_Rijndael>("cola");
  TCipher_Rijndael head("cabeza", tail.Get());
  // Both directions are switched off together. With only encoding off, decoding would try to
  // remove a layer that was never added.
  head.SetEnabledActions(kAllActions & ~ActionBit(actEncode) & ~ActionBit(actDecode));
  const Bytes plain = testing::Pattern(40);
  Bytes data = plain;
  head.ProcessBuffer(data.data(), 40, actEncode);
  EXPECT_EQ(data, Encrypt("cola", plain));
  head.ProcessBuffer(data.data(), 40, actDecode);
  EXPECT_EQ(data, plain);
}

TEST(CipherProtection, StreamThroughAChainRoundTrips) {
  Ref<THash_MD4> hash = MakeRef<THash_MD4>();
  TCipher_Rijndael c("flujo", hash.Get());
  MemoryStream s(testing::Pattern(9000));
  // With no destination the stream is rewritten in place. There is no seek between the two calls,
  // so with -1 the second pass has to cover all 9000 bytes again by itself. The hash linked behind
  // the cipher leaves the data as it is.
  c.ProcessStream(&s, nullptr, actEncode, -1);
  EXPECT_NE(s.Data(), testing::Pattern(9000));
  c.ProcessStream(&s, nullptr, actDecode, -1);
  EXPECT_EQ(s.Data(), testing::Pattern(9000));
}

}  // namespace
}  // namespace partexa::crypto
