/*
 * Tests containers kept in files, from packing a source to rebuilding it byte for byte. The
 * fixture writes a mixed source into a temporary folder; Pack loads it into a box and Unpack opens
 * the box again and saves it out, so the level and protection have to survive in the file itself.
 * Other tests edit the raw bytes between the two steps, or change level and protection on an open
 * box, which rewrites the file by way of a .bak beside it. A parameterised test does the same
 * round trip in memory for each level.
 */
#include "partexa/container/file_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "test_util.h"

namespace partexa {
namespace {

using testing_util::RandomBytes;
using testing_util::TextBytes;

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Spit(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class FileContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/partexa-filecontainer-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    source_ = dir_ + "/source.bin";
    box_ = dir_ + "/box.plx";
    out_ = dir_ + "/rebuilt.bin";
    // Text with 70000 bytes of noise put in at offset 1000, so that both well and badly
    // compressible data pass through: 1122897 bytes in all.
    data_ = TextBytes(1048576 + 4321, 31);
    auto noise = RandomBytes(70000, 32);
    data_.insert(data_.begin() + 1000, noise.begin(), noise.end());
    Spit(source_, data_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The box is closed on return, so callers may read or edit the file's raw bytes straight away.
  void Pack(uint8_t level, const std::string& password) {
    TPLXFileStream box(box_, fmCreate, password, level, 0);
    box.LoadFromFile(source_);
  }
  // The level passed is clNone whatever the box was packed with, as an existing file's own level
  // counts.
  std::vector<uint8_t> Unpack(const std::string& password, uint16_t mode = fmOpenReadWrite) {
    TPLXFileStream box(box_, mode, password, clNone, 0);
    box.SaveToFile(out_);
    return Slurp(out_);
  }

  std::string dir_, source_, box_, out_;
  std::vector<uint8_t> data_;
};

// Every level the container offers, with and without a password, over sizes
// around the block boundaries.
class RoundTripTest : public ::testing::TestWithParam<std::tuple<uint8_t, bool>> {};

TEST_P(RoundTripTest, WhatGoesInComesOut) {
  auto [level, protect] = GetParam();
  const std::string password = protect ? "clave secreta" : "";
  const int32_t bs = BlockSizeForLevel(level);
  // One byte, one short of a block, exactly a block, and one byte into a second: the places where
  // splitting into blocks can slip.
  for (int32_t n : {1, bs - 1, bs, bs + 1}) {
    SCOPED_TRACE(n);
    auto plain = TextBytes(static_cast<size_t>(n), static_cast<uint32_t>(n));
    MemoryStream ms;
    {
      // The inner scope ends the writing stream before the bytes are opened again.
      TPLXStream s(&ms, true, password, level, 0);
      MemoryStream src(plain);
      s.LoadFromStream(&src);
    }
    TPLXStream s(&ms, false, password, clNone, 0);
    EXPECT_EQ(s.CompressionLevel(), level);
    // At clNone a password has no effect: protection goes with compression.
    EXPECT_EQ(s.IsProtected(), protect && level != clNone);
    MemoryStream back;
    s.SaveToStream(&back);
    EXPECT_EQ(back.Data(), plain);
  }
}

// Ten levels, each with and without a password, make 20 runs.
INSTANTIATE_TEST_SUITE_P(Levels, RoundTripTest,
                         ::testing::Combine(::testing::Values(clNone, clZlibFast, clZlibNormal, clZlibMax,
                                                              clBzip2Fast, clBzip2Normal, clBzip2Max,
                                                              clPpmFast, clPpmNormal, clPpmMax),
                                            ::testing::Bool()));

TEST_F(FileContainerTest, PackAndUnpackReproduceTheSource) {
  std::vector<double> seen;
  {
    TPLXFileStream box(box_, fmCreate, "", clZlibNormal, 0);
    box.OnProgress = [&](TPLXBaseStream* sender, double pct) {
      // The sender is the stream inside the box, not the box the handler was set on.
      EXPECT_EQ(sender, box.Inner());
      seen.push_back(pct);
    };
    box.LoadFromFile(source_);
  }
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 100);
  // The source is longer than one copy buffer of 1048576 bytes but shorter than two.
  EXPECT_EQ(seen.size(), 4u);  // 0, two chunks, 100
  auto raw = Slurp(box_);
  ASSERT_GE(raw.size(), 128u);
  EXPECT_EQ(std::string(raw.begin(), raw.begin() + 4), "AACS");
  EXPECT_EQ(Unpack(""), data_);
}

TEST_F(FileContainerTest, PasswordIsCheckedOnOpening) {
  Pack(clBzip2Fast, "correcta");
  // A wrong password and a missing one are told apart by kind, so a caller can ask for one or
  // report the other.
  EXPECT_CONTAINER_ERROR(TPLXFileStream(box_, fmOpenReadWrite, "falsa", clNone, 0), WrongPassword,
                    "TPLXStream.LoadHeaders - invalid password.");
  EXPECT_CONTAINER_ERROR(TPLXFileStream(box_, fmOpenReadWrite, "", clNone, 0), NoPassword,
                    "TPLXStream.LoadHeaders - no password specified.");
  EXPECT_EQ(Unpack("correcta"), data_);
  // The check block is stored encrypted: never the zeros of an open container.
  auto raw = Slurp(box_);
  // Byte 22 is the protection flag, and bytes 28 to 127 hold the check block.
  EXPECT_EQ(raw[22], 1);
  EXPECT_FALSE(std::all_of(raw.begin() + 28, raw.begin() + 128, [](uint8_t b) { return b == 0; }));
  // Any non-zero flag means protected.
  raw[22] = 0x80;
  Spit(box_, raw);
  EXPECT_CONTAINER_ERROR(TPLXFileStream(box_, fmOpenRead, "", clNone, 0), NoPassword,
                    "TPLXStream.LoadHeaders - no password specified.");
  TPLXFileStream box(box_, fmOpenRead, "correcta", clNone, 0);
  EXPECT_TRUE(box.IsProtected());
  box.SaveToFile(out_);
  EXPECT_EQ(Slurp(out_), data_);
}

TEST_F(FileContainerTest, DamagedCheckBlockFailsAsAWrongPassword) {
  Pack(clZlibFast, "correcta");
  auto raw = Slurp(box_);
  // Byte 60 lies within the check block, so even the right password no longer matches it, and the
  // two cases cannot be told apart.
  raw[60] ^= 0x01;
  Spit(box_, raw);
  EXPECT_CONTAINER_ERROR(TPLXFileStream(box_, fmOpenRead, "correcta", clNone, 0), WrongPassword,
                    "TPLXStream.LoadHeaders - invalid password.");
}

TEST_F(FileContainerTest, UnprotectedContainerIgnoresAPassword) {
  Pack(clZlibFast, "");
  EXPECT_EQ(Unpack("sobra"), data_);
}

TEST_F(FileContainerTest, ReadOnlyModesRefuseChanges) {
  Pack(clZlibFast, "");
  const auto packed = Slurp(box_);
  // The share flag must not hide the read-only mode it is combined with.
  for (uint16_t mode : {uint16_t{fmOpenRead}, uint16_t{fmOpenRead | fmShareDenyWrite}}) {
    SCOPED_TRACE(mode);
    TPLXFileStream box(box_, mode, "", clNone, 0);
    EXPECT_TRUE(box.ReadOnly());
    // Writing, resizing and loading from a stream are refused with an error, while the level and
    // protection setters below leave things as they are without one.
    EXPECT_CONTAINER_ERROR(box.Write("x", 1), Refused,
                      "TPLXAdvCompressedStream.Write - file is in read only mode.");
    EXPECT_CONTAINER_ERROR(box.SetSize(3), Refused,
                      "TPLXAdvCompressedStream.SetSize - file is in read only mode.");
    MemoryStream src(std::vector<uint8_t>(10, 1));
    EXPECT_CONTAINER_ERROR(box.LoadFromStream(&src), Refused,
                      "TPLXAdvCompressedStream.LoadFromStream - file is in read only mode.");
    EXPECT_THROW(box.LoadFromFile(source_), FileError);  // fails at the first write into the file
    box.SetCompressionLevel(clBzip2Max);                  // ignored
    box.SetProtected(true);                               // ignored
    EXPECT_EQ(box.CompressionLevel(), clZlibFast);
    EXPECT_EQ(box.Seek(10, SeekOrigin::Beginning), 10);
    uint8_t b[5];
    box.ReadBuffer(b, 5);
    EXPECT_TRUE(std::equal(b, b + 5, data_.begin() + 10));
    box.SaveToFile(out_);
    EXPECT_EQ(Slurp(out_), data_);
    // After all the refused changes the file is still the same to the byte.
    EXPECT_EQ(Slurp(box_), packed);
  }
}

TEST_F(FileContainerTest, NoneLevelMakesAPlainCopy) {
  Pack(clNone, "secreto");
  // At clNone the file has no header or records, just the source's bytes, and the password given
  // is not used.
  EXPECT_EQ(Slurp(box_), data_);
  TPLXFileStream box(box_, fmOpenReadWrite, "", clZlibMax, 0);
  EXPECT_EQ(box.CompressionLevel(), clNone);  // an existing plain file stays plain
  EXPECT_FALSE(box.IsProtected());
  EXPECT_EQ(box.GetCompressedSize(), static_cast<int32_t>(data_.size()));
}

TEST_F(FileContainerTest, LevelChangeKeepsContentAndProtection) {
  Pack(clZlibFast, "clave");
  {
    TPLXFileStream box(box_, fmOpenReadWrite, "clave", clNone, 0);
    // Repacks the whole content under the new level, with the password the box was opened with.
    box.SetCompressionLevel(clBzip2Max);
    EXPECT_EQ(box.CompressionLevel(), clBzip2Max);
    EXPECT_TRUE(box.IsProtected());
    EXPECT_FALSE(box.ReadOnly());
    box.Seek(0, SeekOrigin::End);
    box.WriteBuffer("!", 1);  // still writable: reopened in its own mode
  }
  // The backup used during the change must be gone once it succeeds, or it would block the next
  // one.
  EXPECT_FALSE(FileExists(box_ + ".bak"));
  data_.push_back('!');
  EXPECT_EQ(Unpack("clave"), data_);
  // The old password still guards the repacked file: another one is turned away.
  EXPECT_THROW(TPLXFileStream(box_, fmOpenRead, "otra", clNone, 0), EPLXStreamError);
  TPLXFileStream box(box_, fmOpenRead, "clave", clNone, 0);
  EXPECT_EQ(box.CompressionLevel(), clBzip2Max);
}

TEST_F(FileContainerTest, ProtectionCanBeRemovedAndAddedBack) {
  Pack(clZlibNormal, "clave");
  {
    TPLXFileStream box(box_, fmOpenReadWrite, "clave", clNone, 0);
    // Repacks the content unprotected, so that it opens without a password afterwards.
    box.SetProtected(false);
    EXPECT_FALSE(box.IsProtected());
  }
  EXPECT_EQ(Unpack(""), data_);
  {
    // The password is not needed to open this box now, but it is kept, and SetProtected(true) then
    // protects the content with it.
    TPLXFileStream box(box_, fmOpenReadWrite, "clave", clNone, 0);
    box.SetProtected(true);
    EXPECT_TRUE(box.IsProtected());
  }
  EXPECT_FALSE(FileExists(box_ + ".bak"));
  EXPECT_THROW(TPLXFileStream(box_, fmOpenReadWrite, "", clNone, 0), EPLXStreamError);
  EXPECT_EQ(Unpack("clave"), data_);
}

TEST_F(FileContainerTest, ExistingBackupStopsALevelChange) {
  Pack(clZlibFast, "");
  const auto packed = Slurp(box_);
  const std::vector<uint8_t> precious = {'k', 'e', 'e', 'p'};
  // A .bak that is already there may be someone's only copy, so the change must give up rather
  // than replace it.
  Spit(box_ + ".bak", precious);
  TPLXFileStream box(box_, fmOpenReadWrite, "", clNone, 0);
  EXPECT_THROW(box.SetCompressionLevel(clBzip2Fast), FileError);
  EXPECT_EQ(Slurp(box_ + ".bak"), precious);
  EXPECT_EQ(Slurp(box_), packed);
  // The level reported must match the file, which was not repacked.
  EXPECT_EQ(box.CompressionLevel(), clZlibFast);
  box.SaveToFile(out_);  // the object works on the untouched file
  EXPECT_EQ(Slurp(out_), data_);
}

TEST_F(FileContainerTest, MissingFileIsAPlatformError) {
  // A file that cannot be opened is reported as a FileError, not as a container error.
  EXPECT_THROW(TPLXFileStream(dir_ + "/nothing", fmOpenRead, "", clNone, 0), FileError);
}

}  // namespace
}  // namespace partexa
