/*
 * Tests the shared protection framework with Recorder, a protection that logs its hooks and
 * applies an XOR mask, so a second pass with the same mask restores the data. Buffers, streams and
 * files all go through ProcessChunk, between one BeginAction and one EndAction per object, and the
 * log shows the order and the chunk sizes. Further tests cover reference counts and links between
 * protections. The rest check text encoding around a real cipher and two byte helpers.
 */
#include "partexa/crypto/protection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "partexa/crypto/cipher.h"
#include "partexa/platform/file.h"
#include "partexa/platform/stream.h"
#include "partexa/test_support/scratch_dir.h"
#include "test_util.h"

namespace partexa::crypto {
namespace {

using testing::Bytes;

// Records what the framework asks of it and XORs every byte with a mask.
class Recorder : public TProtection {
 public:
  // Both pointers are borrowed and must outlive the recorder; null turns the log or the flag off.
  explicit Recorder(std::vector<std::string>* log = nullptr, bool* destroyed = nullptr,
                    uint8_t mask = 0x5A)
      : log_(log), destroyed_(destroyed), mask_(mask) {}
  ~Recorder() override {
    if (destroyed_) *destroyed_ = true;
  }
  void BeginAction(TProtectionAction a) override {
    // Actions are logged by number; the tests below rely on actEncode printing as 0, actDecode as
    // 1 and actCalculate as 3.
    Note("begin " + std::to_string(a));
    TProtection::BeginAction(a);
  }
  void EndAction(TProtectionAction a) override {
    Note("end " + std::to_string(a));
    TProtection::EndAction(a);
  }
  void ProcessChunk(void* buffer, int32_t size, TProtectionAction a) override {
    Note("chunk " + std::to_string(size));
    // Throws after the note and before the mask, so a failing chunk is logged but left unchanged.
    // The counter advances only while failAt is set.
    if (failAt >= 0 && chunks++ == failAt) throw std::runtime_error("chunk failed");
    auto* p = static_cast<uint8_t*>(buffer);
    for (int32_t i = 0; i < size; ++i) p[i] ^= mask_;
    TProtection::ProcessChunk(buffer, size, a);
  }
  // Zero-based index of the chunk that fails; a negative value means none does.
  int failAt = -1;

 private:
  void Note(const std::string& s) {
    if (log_) log_->push_back(s);
  }
  std::vector<std::string>* log_;
  bool* destroyed_;
  uint8_t mask_;
  int chunks = 0;
};

TEST(ProtectionRefs, LastReleaseDestroysAndLinksHoldTheirTarget) {
  bool destroyed = false;
  {
    Ref<Recorder> link = MakeRef<Recorder>(nullptr, &destroyed);
    EXPECT_EQ(link->RefCount(), 1);
    {
      // Lives on the stack, so leaving the inner block destroys it and releases its link.
      Recorder head(nullptr);
      // The link takes a reference of its own, which raises the count to 2 and lets the target
      // outlive the Reset below.
      head.SetNextLink(link.Get());
      EXPECT_EQ(link->RefCount(), 2);
      link.Reset();
      EXPECT_FALSE(destroyed);  // the head still holds it
      EXPECT_EQ(head.NextLink()->RefCount(), 1);
    }
    EXPECT_TRUE(destroyed);  // the head dropped the last reference
  }
}

TEST(ProtectionLinks, CyclesAreRefusedAndTheOldLinkStays) {
  Ref<Recorder> a = MakeRef<Recorder>();
  Ref<Recorder> b = MakeRef<Recorder>();
  Ref<Recorder> c = MakeRef<Recorder>();
  a->SetNextLink(b.Get());
  b->SetNextLink(c.Get());

  struct Case {
    TProtection* object;
    TProtection* value;
    // The link the object must still have after the refused assignment.
    TProtection* keeps;
  };
  const Case cases[] = {
      {a.Get(), a.Get(), b.Get()},     // onto itself
      {c.Get(), a.Get(), nullptr},     // c -> a -> b -> c
      {b.Get(), a.Get(), c.Get()},     // b -> a -> b
  };
  for (const Case& k : cases) {
    try {
      k.object->SetNextLink(k.value);
      ADD_FAILURE() << "no exception";
    } catch (const EProtection& e) {
      EXPECT_STREQ(e.what(), "Circular Protection detected, Protection Object is invalid.");
    }
    // Also runs after the exception: the refusal must come before the old link is touched.
    EXPECT_EQ(k.object->NextLink(), k.keeps);
  }
  // Writing the current link again changes nothing, not even the counts.
  const int32_t before = b->RefCount();
  a->SetNextLink(b.Get());
  EXPECT_EQ(b->RefCount(), before);
  // Unlinking breaks the chain so the objects can go.
  b->SetNextLink(nullptr);
  // Only the local Ref still holds c, so b has given up its reference.
  EXPECT_EQ(c->RefCount(), 1);
}

TEST(ProtectionBuffer, HooksRunInOrderAlongTheChainAndEndRunsAfterAFailure) {
  std::vector<std::string> log;
  Ref<Recorder> tail = MakeRef<Recorder>(&log);
  Recorder head(&log);
  head.SetNextLink(tail.Get());
  Bytes data(10, 0);
  EXPECT_EQ(head.ProcessBuffer(data.data(), 10, actEncode), 10);
  EXPECT_EQ(log, (std::vector<std::string>{"begin 0", "begin 0", "chunk 10", "chunk 10", "end 0",
                                           "end 0"}));
  // Head and tail use the same mask, 0x5A, so the two passes cancel and the zeros come back.
  EXPECT_EQ(data, Bytes(10, 0));  // both masks applied

  log.clear();
  // The head fails before the data gets to the tail, hence a single chunk entry, yet both objects
  // still receive their end call.
  head.failAt = 0;
  EXPECT_THROW(head.ProcessBuffer(data.data(), 10, actDecode), std::runtime_error);
  EXPECT_EQ(log, (std::vector<std::string>{"begin 1", "begin 1", "chunk 10", "end 1", "end 1"}));
}

TEST(ProtectionStream, NegativeSizeTakesTheWholeSourceInChunksOf4096) {
  std::vector<std::string> log;
  Recorder r(&log);
  const Bytes original = testing::Pattern(10000);
  MemoryStream s(original);
  s.SetPosition(1234);  // ignored for a negative size
  // With no destination the result is written back to the source. 10000 bytes make 4096 + 4096 +
  // 1808.
  r.ProcessStream(&s, nullptr, actEncode, -1);
  EXPECT_EQ(log, (std::vector<std::string>{"begin 0", "chunk 4096", "chunk 4096", "chunk 1808",
                                           "end 0"}));
  ASSERT_EQ(s.Data().size(), original.size());
  // Checks from byte 0, so a run that had started at position 1234 would fail.
  for (size_t i = 0; i < original.size(); ++i) ASSERT_EQ(s.Data()[i], original[i] ^ 0x5A) << i;
}

TEST(ProtectionStream, SizedRunStartsAtTheCurrentPositionsOfBothStreams) {
  Recorder r;
  MemoryStream src(testing::Pattern(100));
  MemoryStream dst(Bytes(20, 0xEE));
  src.SetPosition(10);
  dst.SetPosition(5);
  r.ProcessStream(&src, &dst, actEncode, 30);
  // Writing 30 bytes from position 5 ends at 35, so the 20-byte destination has to grow.
  ASSERT_EQ(dst.Data().size(), 35u);
  // The byte just before the start position must keep its old value.
  EXPECT_EQ(dst.Data()[4], 0xEE);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(dst.Data()[5 + i], testing::Pattern(100)[10 + i] ^ 0x5A);
  EXPECT_EQ(src.Data(), testing::Pattern(100));
}

TEST(ProtectionStream, CalculateOnlyReadsAndAShortSourceEndsTheRun) {
  std::vector<std::string> log;
  Recorder r(&log);
  MemoryStream s(testing::Pattern(50));
  r.ProcessStream(&s, nullptr, actCalculate, 5000);  // asks for more than there is
  EXPECT_EQ(log, (std::vector<std::string>{"begin 3", "chunk 50", "end 3"}));
  // Recorder masks the chunk in memory even for actCalculate, so an unchanged stream proves that
  // the chunk was not written back.
  EXPECT_EQ(s.Data(), testing::Pattern(50));
  r.ProcessStream(nullptr, nullptr, actEncode, -1);  // no source: nothing
  // Still three entries: without a source, not even BeginAction runs.
  EXPECT_EQ(log.size(), 3u);
}

TEST(ProtectionStream, EndActionRunsWhenAChunkFails) {
  std::vector<std::string> log;
  Recorder r(&log);
  // Fails the second of three chunks (4096, 4096, 808), after one has already gone through.
  r.failAt = 1;
  MemoryStream s(testing::Pattern(9000));
  EXPECT_THROW(r.ProcessStream(&s, nullptr, actEncode, -1), std::runtime_error);
  EXPECT_EQ(log.back(), "end 0");
}

// Each test has a folder of its own: the tests run in parallel.
class ProtectionFile : public ::testing::Test, public test_support::ScratchDir {
 protected:
  ProtectionFile() : ScratchDir("crypto-test") {}
  void SetUp() override {
    src_ = Path("crypto-src.bin");
    dst_ = Path("crypto-dst.bin");
    Write(src_, testing::Pattern(6000));
  }
  static void Write(const std::string& path, const Bytes& b) {
    FileStream f(path, fmCreate);
    f.WriteBuffer(b.data(), static_cast<int32_t>(b.size()));
  }
  static Bytes Read(const std::string& path) {
    FileStream f(path, fmOpenRead);
    Bytes b(static_cast<size_t>(f.GetSize()));
    f.ReadBuffer(b.data(), static_cast<int32_t>(b.size()));
    return b;
  }
  // Takes its argument by value and changes that copy. The constant must match Recorder's default
  // mask.
  static Bytes Masked(Bytes b) {
    for (auto& x : b) x ^= 0x5A;
    return b;
  }
  std::string src_, dst_;
};

TEST_F(ProtectionFile, SeparateDestinationIsCreatedAndCutToTheOutput) {
  // If the file were not cut, 3000 old bytes would remain after the 6000 new ones and the
  // comparison would fail.
  Write(dst_, Bytes(9000, 1));  // longer than the result
  Recorder r;
  r.ProcessFile(src_, dst_, actEncode);
  EXPECT_EQ(Read(dst_), Masked(testing::Pattern(6000)));
  EXPECT_EQ(Read(src_), testing::Pattern(6000));
}

TEST_F(ProtectionFile, BlankDestinationOrTheSameFileIsProcessedInPlace) {
  Recorder r;
  r.ProcessFile(src_, "", actEncode);
  EXPECT_EQ(Read(src_), Masked(testing::Pattern(6000)));
  // Another spelling of the same path must not truncate the file first.
  const std::string sameFile = dir_ + "./crypto-src.bin";
  r.ProcessFile(src_, sameFile, actEncode);
  // The second pass removes the mask set by the first, so the original pattern shows that the file
  // was read before being overwritten.
  EXPECT_EQ(Read(src_), testing::Pattern(6000));
}

TEST_F(ProtectionFile, CalculateWritesNothing) {
  std::vector<std::string> log;
  Recorder r(&log);
  r.ProcessFile(src_, dst_, actCalculate);
  // A destination is named, but calculating must not even create it.
  EXPECT_FALSE(FileExists(dst_));
  EXPECT_EQ(Read(src_), testing::Pattern(6000));
  EXPECT_EQ(log.size(), 4u);  // begin, 4096, 1904, end
}

TEST(ProtectionString, EncodesAfterAndDecodesBeforeProcessing) {
  TCipher_Rijndael enc("string key");
  // Holds bytes outside printable ASCII, and its 15 bytes fall short of one cipher block.
  const std::string plain = "Partexa \x01\xFF text";
  for (TTextEncoding e : {TTextEncoding::HexUpper, TTextEncoding::HexLower, TTextEncoding::Mime64,
                          TTextEncoding::UU, TTextEncoding::XX}) {
    // enc is reused for each encoding while dec is new each time, so ProcessString must start from
    // the same state on every call.
    const std::string coded = enc.ProcessString(plain, actEncode, e);
    // Equal sizes show that the cipher adds no padding.
    EXPECT_EQ(DecodeText(coded, e).size(), plain.size());
    TCipher_Rijndael dec("string key");
    EXPECT_EQ(dec.ProcessString(coded, actDecode, e), plain) << static_cast<int>(e);
  }
  EXPECT_EQ(enc.ProcessString("", actEncode, TTextEncoding::HexUpper), "");
}

TEST(SharedHelpers, XorBytesWorksInPlaceForEveryCount) {
  // The counts lie on and around multiples of 4 and 8, and include zero.
  for (int32_t count : {0, 1, 3, 4, 7, 8, 17}) {
    const Bytes a = testing::Pattern(20, 1);
    const Bytes b = testing::Pattern(20, 99);
    Bytes expect = a;
    for (int32_t i = 0; i < count; ++i) expect[static_cast<size_t>(i)] ^= b[static_cast<size_t>(i)];
    Bytes intoA = a;
    XorBytes(intoA.data(), b.data(), count, intoA.data());
    // Compares all 20 bytes, so a write beyond count is caught as well.
    EXPECT_EQ(intoA, expect) << count;
    Bytes intoB = b;
    // Now the output overlaps the second operand; bytes from count onward must keep their values
    // from b.
    XorBytes(a.data(), intoB.data(), count, intoB.data());
    for (int32_t i = 0; i < 20; ++i) {
      EXPECT_EQ(intoB[static_cast<size_t>(i)], i < count ? expect[static_cast<size_t>(i)] : b[static_cast<size_t>(i)]);
    }
  }
}

TEST(SharedHelpers, SeededFillFollowsTheGenerator) {
  uint8_t buf[2] = {0, 0};
  // seed 0 -> 1 (top byte 0x00) -> 134775814 = 0x08088406 (top byte 0x08)
  EXPECT_EQ(SeededFill(0, buf, 2), 0x08088406u);
  EXPECT_EQ(buf[0], 0x00);
  EXPECT_EQ(buf[1], 0x08);
  // The old contents enter the seed.
  uint8_t one[1] = {0x01};
  // The old byte 1 turns seed 0 into 1 before the step, giving 1 * 134775813 + 1; a zero byte
  // would have given 1.
  EXPECT_EQ(SeededFill(0, one, 1), 134775813u + 1u);
  // With no length or no buffer there is no step, and the seed comes back unchanged.
  for (int32_t len : {0, -4}) EXPECT_EQ(SeededFill(77, buf, len), 77u);
  EXPECT_EQ(SeededFill(77, nullptr, 5), 77u);
}

}  // namespace
}  // namespace partexa::crypto
