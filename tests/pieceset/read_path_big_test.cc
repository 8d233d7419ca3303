// A 1 GiB packed set joined with the temporary folder on a 50 MB tmpfs
// (ctest label `large`): the join reads the container from the pieces and
// needs no room there. The tmpfs is mounted in a mount namespace of a child
// process of its own, so nothing outlives the test; without the right to
// mount, the test is skipped.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "partexa/pieceset/pieceset.h"
#include "partexa/pieceset/staging.h"
#include "partexa/platform/file.h"
#include "partexa/test_support/file_crc.h"
#include "partexa/test_support/scratch_dir.h"

namespace partexa {
namespace {

constexpr int64_t kMiB = int64_t{1} << 20;

class ReadPathBigTest : public ::testing::Test, public test_support::ScratchDir {
 public:
  ReadPathBigTest() : ScratchDir("read-path-big-test") {}

  // `mib` MiB of text and noise in turns; gives its CRC-32.
  uint32_t MakeMixed(const std::string& name, int64_t mib) {
    std::vector<uint8_t> noise(static_cast<std::size_t>(kMiB)), text;
    std::mt19937_64 gen(5);
    for (std::size_t i = 0; i < noise.size(); i += 8) {
      const uint64_t v = gen();
      for (int k = 0; k < 8; ++k) noise[i + k] = static_cast<uint8_t>(v >> (8 * k));
    }
    const std::string line = "a packed set, read where it lies, piece after piece\n";
    while (text.size() < noise.size()) text.insert(text.end(), line.begin(), line.end());
    text.resize(noise.size());
    FileStream f(Path(name), fmCreate);
    uLong crc = crc32(0, nullptr, 0);
    for (int64_t i = 0; i < mib; ++i) {
      std::vector<uint8_t>& chunk = i % 2 ? noise : text;
      chunk[static_cast<std::size_t>(i) % chunk.size()] ^= 1;  // no two chunks alike
      f.WriteBuffer(chunk.data(), static_cast<int32_t>(chunk.size()));
      crc = crc32_z(crc, chunk.data(), chunk.size());
    }
    f.Close();
    return static_cast<uint32_t>(crc);
  }
  uint32_t Checksum(const std::string& name) const { return test_support::FileCrc32(Path(name)); }
};

TEST_F(ReadPathBigTest, PackedGibibyteJoinsWithTheTemporaryFolderOnA50MegabyteTmpfs) {
  const uint32_t before = MakeMixed("data.bin", 1024);
  SplitRequest r;
  r.SourcePath = Path("data.bin");
  r.BlockSize = 100 * kMiB;
  r.Compress = true;
  r.LevelIndex = 2;  // zlib-normal
  r.Password.Assign("clave");
  ASSERT_EQ(SplitFile(r, nullptr).Result, SplitOk);
  ASSERT_EQ(::unlink(Path("data.bin").c_str()), 0);

  const std::string temp = TempFolder();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A mount namespace of this process only; its mounts end with it.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", temp.c_str(), "tmpfs", 0, "size=50m,mode=0700") != 0) {
      ::_exit(77);
    }
    ::setenv("TMPDIR", temp.c_str(), 1);
    class Prompt : public PasswordPrompt {
      std::optional<std::string> Ask() override { return std::string("clave"); }
    } prompt;
    try {
      if (TestPieceSet(Path("data.bin.D01"), &prompt) != JoinOk) ::_exit(1);
      if (JoinPieceSet(Path("data.bin.D01"), &prompt).Result != JoinOk) ::_exit(2);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      ::_exit(3);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no right to mount a tmpfs here";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(FileSizeOf(Path("data.bin")), 1024 * kMiB);
  EXPECT_EQ(Checksum("data.bin"), before);
}

}  // namespace
}  // namespace partexa
