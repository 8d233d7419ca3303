// The modern container (the zstd levels): its header, what its reader
// refuses, and its blocks, with and without a password.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "partexa/container/levels.h"
#include "partexa/container/plx_stream.h"
#include "partexa/platform/coding.h"
#include "test_util.h"

namespace partexa {
namespace {

using testing_util::MakeContainer;
using testing_util::RandomBytes;
using testing_util::ReadAll;
using testing_util::TextBytes;

constexpr uint8_t kModernLevels[] = {clZstdFast, clZstdNormal, clZstdMax};

// Opens `bytes` with `password` and reads all of it on one thread; gives
// the error text, or "" when every byte came back as `plain`.
std::string OpenAndReadAll(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& plain,
                           const std::string& password = "") {
  MemoryStream ms(bytes);
  try {
    TPLXStream s(&ms, false, password, clNone, 0);
    s.SetThreads(1);
    MemoryStream out;
    s.SaveToStream(&out);
    return out.Data() == plain ? "" : "other bytes";
  } catch (const EPLXStreamError& e) {
    return e.what();
  }
}

TEST(ModernContainerTest, NewContainerHasItsOwnSignatureAndVersion) {
  for (uint8_t level : kModernLevels) {
    SCOPED_TRACE(int{level});
    MemoryStream ms;
    TPLXStream s(&ms, true, "", level, 0);
    const std::vector<uint8_t>& h = ms.Data();
    ASSERT_EQ(h.size(), 128u);
    EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "AACZ");
    EXPECT_EQ(LoadLE32s(h.data() + 4), BlockSizeForLevel(level));
    EXPECT_EQ(LoadLE32(h.data() + 16), 1u);  // the version
    EXPECT_EQ(h[20], level);
    EXPECT_EQ(s.CompressionLevel(), level);
  }
  // The classic levels keep theirs.
  MemoryStream ms;
  TPLXStream s(&ms, true, "", clPpmMax, 0);
  EXPECT_EQ(std::string(ms.Data().begin(), ms.Data().begin() + 4), "AACS");
  EXPECT_EQ(LoadLE32(ms.Data().data() + 16), 0x4061EB85u);  // float 3.53
}

TEST(ModernContainerTest, RoundTripWithAndWithoutPassword) {
  const std::vector<uint8_t> plain = TextBytes(100000, 4);
  for (uint8_t level : kModernLevels) {
    for (const char* password : {"", "contrase\xF1" "a"}) {
      SCOPED_TRACE(testing::Message() << int{level} << (*password ? " with password" : ""));
      const std::vector<uint8_t> bytes = MakeContainer(plain, level, password).Data();
      EXPECT_EQ(bytes[22], *password ? 1 : 0);
      // The payload is one zstd frame, encrypted under a password.
      const bool clearFrame = LoadLE32(bytes.data() + 144) == 0xFD2FB528u;
      EXPECT_EQ(clearFrame, !*password);
      EXPECT_EQ(OpenAndReadAll(bytes, plain, password), "");
      if (*password) {
        EXPECT_EQ(OpenAndReadAll(bytes, plain, "contrasena"), "TPLXStream.LoadHeaders - invalid password.");
        EXPECT_EQ(OpenAndReadAll(bytes, plain), "TPLXStream.LoadHeaders - no password specified.");
      }
    }
  }
}

// A header a reader of the modern container cannot read is refused at once,
// with a text that says why; ReadContainerInfo refuses it alike.
TEST(ModernContainerTest, HeadersItCannotReadAreRefused) {
  const std::vector<uint8_t> plain = TextBytes(5000, 2);
  const std::vector<uint8_t> good = MakeContainer(plain, clZstdNormal).Data();
  struct Case {
    const char* what;
    size_t at;
    std::vector<uint8_t> bytes;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"version 2", 16, {2, 0, 0, 0}, "TPLXStream.LoadHeaders - unknown container version."},
      {"the classic version", 16, {0x85, 0xEB, 0x61, 0x40}, "TPLXStream.LoadHeaders - unknown container version."},
      {"a classic level", 20, {clZlibNormal}, "TPLXStream.LoadHeaders - unknown packing method."},
      {"level 0", 20, {0}, "TPLXStream.LoadHeaders - unknown packing method."},
      {"a level of a later version", 20, {13}, "TPLXStream.LoadHeaders - unknown packing method."},
      {"a block of 64 MiB and one byte", 4, {1, 0, 0, 4}, "TPLXStream.LoadHeaders - invalid block size."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = good;
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.at));
    EXPECT_EQ(OpenAndReadAll(bytes, plain), c.error);
    MemoryStream ms(bytes);
    EXPECT_CONTAINER_ERROR(ReadContainerInfo(ms), DamagedData, c.error);
  }
  // A block of 64 MiB is one a reader takes.
  std::vector<uint8_t> bytes = good;
  StoreLE32s(bytes.data() + 4, 64 * 1048576);
  EXPECT_EQ(OpenAndReadAll(bytes, plain), "");
}

// A classic container never holds a modern level: one that names it opens,
// and every block fails to decode, as with any level it does not know.
TEST(ModernContainerTest, ClassicHeaderWithAModernLevelDecodesNothing) {
  const std::vector<uint8_t> plain = TextBytes(5000, 3);
  std::vector<uint8_t> bytes = MakeContainer(plain, clZstdFast).Data();
  std::memcpy(bytes.data(), "AACS", 4);
  StoreLE32(bytes.data() + 16, 0x4061EB85u);
  EXPECT_EQ(OpenAndReadAll(bytes, plain), "TPLXStream.LoadBlock - decompression error.");
}

// A block record of `plainSize` bytes holding `frame` as its payload,
// after the header of `container`.
std::vector<uint8_t> WithOnlyBlock(std::vector<uint8_t> container, const std::vector<uint8_t>& plain,
                                   const std::vector<uint8_t>& frame) {
  container.resize(128);
  StoreLE32s(container.data() + 12, 1);
  TPLXBlockRecord r;
  r.storedSize = static_cast<int32_t>(frame.size());
  r.plainSize = static_cast<int32_t>(plain.size());
  r.plainCrc = Crc32Update(0, plain.data(), r.plainSize);
  r.nextOffset = 144 + r.storedSize;
  container.resize(144);
  r.EncodeTo(container.data() + 128);
  container.insert(container.end(), frame.begin(), frame.end());
  return container;
}

TEST(ModernContainerTest, FrameClaimingMoreOrLessThanItsBlockIsDamage) {
  const std::vector<uint8_t> plain = TextBytes(4000, 5);
  const std::vector<uint8_t> container = MakeContainer(plain, clZstdFast).Data();
  for (int32_t claimed : {4001, 3999, 1 << 20}) {
    SCOPED_TRACE(claimed);
    const std::vector<uint8_t> other = TextBytes(static_cast<size_t>(claimed), 5);
    std::vector<uint8_t> frame;
    int32_t stored = 0;
    ASSERT_TRUE(CompressBuffer(other.data(), claimed, clZstdFast, frame, stored));
    EXPECT_EQ(OpenAndReadAll(WithOnlyBlock(container, plain, frame), plain),
              "TPLXStream.LoadBlock - decompression error.");
  }
  std::vector<uint8_t> frame;
  int32_t stored = 0;
  ASSERT_TRUE(CompressBuffer(plain.data(), 4000, clZstdFast, frame, stored));
  EXPECT_EQ(OpenAndReadAll(WithOnlyBlock(container, plain, frame), plain), "");
}

TEST(ModernContainerTest, FlippedPayloadByteIsFoundByTheCrc) {
  const std::vector<uint8_t> plain = TextBytes(20000, 6);
  std::vector<uint8_t> bytes = MakeContainer(plain, clZstdNormal).Data();
  const std::string error = [&] {
    // Some flips still decode (zstd frames carry no checksum here): the
    // block's CRC-32 finds those.
    for (size_t at = 160; at < bytes.size(); at += 7) {
      std::vector<uint8_t> damaged = bytes;
      damaged[at] ^= 0x04;
      const std::string e = OpenAndReadAll(damaged, plain);
      if (e == "TPLXStream.LoadBlock - decompression crc error.") return e;
      EXPECT_NE(e, "") << "a flip at " << at << " went unnoticed";
    }
    return std::string();
  }();
  EXPECT_EQ(error, "TPLXStream.LoadBlock - decompression crc error.");
}

// A reader of the classic format copies a stream of exactly the source's
// size that is no container of its own as plain data: a modern container
// is never that long. Incompressible bytes and a run of zeros of growing
// length pass the point where the container would be as long as its data
// (at 167 zeros with the library of Debian 12).
TEST(ModernContainerTest, NeverAsLongAsItsPlainData) {
  const std::vector<uint8_t> noise = RandomBytes(1000, 8);
  int padded = 0;
  for (size_t zeros = 140; zeros < 200; ++zeros) {
    std::vector<uint8_t> plain = noise;
    plain.resize(noise.size() + zeros, 0);
    for (bool pipelined : {false, true}) {
      MemoryStream ms;
      {
        TPLXStream s(&ms, true, "", clZstdFast, 0);
        if (pipelined) {
          s.SetThreads(2);
          MemoryStream source(plain);
          s.LoadFromStream(&source);
        } else {
          s.WriteBuffer(plain.data(), static_cast<int32_t>(plain.size()));
        }
      }
      const std::vector<uint8_t>& bytes = ms.Data();
      ASSERT_NE(bytes.size(), plain.size()) << zeros << " zeros";
      MemoryStream again(bytes);
      const TPLXContainerInfo info = ReadContainerInfo(again);
      ASSERT_EQ(info.records.size(), 1u);
      if (static_cast<size_t>(info.records[0].nextOffset) != bytes.size()) {
        EXPECT_EQ(bytes.size(), plain.size() + 1);
        EXPECT_EQ(bytes.back(), 0);
        ++padded;
      }
      EXPECT_EQ(OpenAndReadAll(bytes, plain), "");
    }
  }
  EXPECT_GE(padded, 2) << "no container would have been as long as its data";
}

}  // namespace
}  // namespace partexa
