/*
 * Exercises the in-memory stream directly, then the base class's default methods through a small
 * subclass that passes its calls to an in-memory stream. Reads and writes share one position, so
 * the expected values depend on the calls before them.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "partexa/platform/stream.h"

namespace partexa {
namespace {

TEST(MemoryStream, ReadWriteSeekAndSize) {
  MemoryStream s;
  EXPECT_EQ(s.Write("hello", 5), 5);
  EXPECT_EQ(s.GetSize(), 5);
  EXPECT_EQ(s.Seek(1, SeekOrigin::Beginning), 1);
  char buf[8] = {};
  EXPECT_EQ(s.Read(buf, 8), 4);
  EXPECT_STREQ(buf, "ello");
  EXPECT_EQ(s.Seek(-2, SeekOrigin::End), 3);
  EXPECT_EQ(s.Seek(1, SeekOrigin::Current), 4);
  // Shrinking pulls the position back from 4 to the new end, 2.
  s.SetSize(2);
  EXPECT_EQ(s.GetSize(), 2);
  EXPECT_EQ(s.Position(), 2);
  // Writing past the end fills the gap with zeros.
  s.SetPosition(4);
  s.WriteBuffer("x", 1);
  ASSERT_EQ(s.Data().size(), 5u);
  EXPECT_EQ(s.Data()[2], 0);
  EXPECT_EQ(s.Data()[4], 'x');
}

TEST(MemoryStream, ReadBufferFailsOnShortTransfer) {
  MemoryStream s(std::vector<uint8_t>{1, 2, 3});
  uint8_t buf[4];
  EXPECT_THROW(s.ReadBuffer(buf, 4), StreamReadError);
  // The failed read may have moved the position.
  s.SetPosition(0);
  EXPECT_NO_THROW(s.ReadBuffer(buf, 3));
  try {
    s.ReadBuffer(buf, 1);
    FAIL();
  } catch (const StreamReadError& e) {
    EXPECT_STREQ(e.what(), "Stream read error");
  }
}

// A stream that implements only the required slots; the defaults of slots
// 0, 2 and 6 must work on top of them.
class MinimalStream : public ByteStream {
 public:
  void SetSize(int32_t n) override { inner.SetSize(n); }
  int32_t Read(void* b, int32_t c) override { return inner.Read(b, c); }
  // Taking at most 3 bytes a call makes the 8-byte write below arrive as 3, 3 and 2.
  int32_t Write(const void* b, int32_t c) override { return c > 3 ? inner.Write(b, 3) : inner.Write(b, c); }
  int32_t Seek(int32_t o, SeekOrigin w) override { return inner.Seek(o, w); }
  MemoryStream inner;
};

TEST(ByteStream, DefaultSlotsForwardToTheRequiredOnes) {
  MinimalStream s;
  s.WriteBuffer("abcdefgh", 8);  // loops over short writes
  EXPECT_EQ(s.GetSize(), 8);
  EXPECT_EQ(s.Position(), 8);
  s.SetSize64(4);
  EXPECT_EQ(s.GetSize(), 4);
  EXPECT_EQ(s.Seek64(1, SeekOrigin::Beginning), 1);
  // 2^32 does not fit the 32-bit SetSize; cut to its low 32 bits it would be 0 and empty the
  // stream.
  EXPECT_THROW(s.SetSize64(int64_t{1} << 32), StreamError);
}

}  // namespace
}  // namespace partexa
