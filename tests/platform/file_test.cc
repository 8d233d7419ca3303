#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "partexa/platform/file.h"
#include "partexa/platform/memory.h"
#include "partexa/platform/sweep.h"
#include "partexa/test_support/scratch_dir.h"

namespace partexa {
namespace {

class FileTest : public ::testing::Test, public test_support::ScratchDir {
 protected:
  FileTest() : ScratchDir("platform-test") {}
};

TEST_F(FileTest, OpenModes) {
  Put("a", "12345");
  {
    FileStream r(dir_ + "a", fmOpenRead | fmShareDenyWrite);
    EXPECT_FALSE(r.Writable());
    EXPECT_EQ(r.GetSize(), 5);
    EXPECT_THROW(r.Write("x", 1), FileError);  // read-only descriptor
  }
  {
    FileStream rw(dir_ + "a", fmOpenReadWrite);
    rw.Seek(0, SeekOrigin::End);
    rw.WriteBuffer("67", 2);
    rw.Flush();
  }
  EXPECT_EQ(Get("a"), "1234567");
  {
    FileStream c(dir_ + "a", fmCreate);  // replaces the content
    EXPECT_EQ(c.GetSize(), 0);
    c.WriteBuffer("z", 1);
  }
  EXPECT_EQ(Get("a"), "z");
}

TEST_F(FileTest, OpenFailuresNameTheFileAndReason) {
  try {
    FileStream s(dir_ + "missing", fmOpenRead);
    FAIL();
  } catch (const FileError& e) {
    EXPECT_EQ(e.Code(), ENOENT);
    EXPECT_NE(std::string(e.what()).find(dir_ + "missing"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos);
  }
  // A folder is not a file.
  EXPECT_THROW(FileStream(dir_, fmOpenRead), FileError);
  EXPECT_FALSE(FileExists(dir_));
}

TEST_F(FileTest, InjectedFaultsHoldForRoot) {
  Put("a", "data");
  ScopedIoFault fault([](IoOp op, const std::string& p) {
    return (op == IoOp::Write && p.find("/b") != std::string::npos) ? ENOSPC : 0;
  });
  FileStream b(dir_ + "b", fmCreate);
  try {
    b.Write("x", 1);
    FAIL();
  } catch (const FileError& e) {
    EXPECT_EQ(e.Code(), ENOSPC);
  }
  FileStream a(dir_ + "a", fmOpenReadWrite);
  EXPECT_EQ(a.Write("x", 1), 1);
}

TEST_F(FileTest, RenameNoReplaceRefusesExistingTarget) {
  Put("a", "A");
  Put("b", "B");
  EXPECT_THROW(RenameFileNoReplace(dir_ + "a", dir_ + "b"), FileError);
  EXPECT_EQ(Get("b"), "B");
  EXPECT_TRUE(FileExists(dir_ + "a"));
  RenameFileNoReplace(dir_ + "a", dir_ + "c");
  EXPECT_EQ(Get("c"), "A");
  EXPECT_FALSE(FileExists(dir_ + "a"));
}

TEST_F(FileTest, CopyReplacesAndDeleteRemoves) {
  Put("a", std::string(3 << 20, 'q'));
  Put("b", "old");
  CopyFileReplacing(dir_ + "a", dir_ + "b");
  EXPECT_EQ(Get("b"), std::string(3 << 20, 'q'));
  EXPECT_TRUE(DeleteFile(dir_ + "b"));
  EXPECT_FALSE(FileExists(dir_ + "b"));
  EXPECT_FALSE(DeleteFile(dir_ + "b"));
}

TEST(TempFolder, IsPrivateAndUniqueFilesAreExclusive) {
  std::string t = TempFolder();
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.back(), '/');
  struct stat st{};
  ASSERT_EQ(::lstat(t.substr(0, t.size() - 1).c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u);
  EXPECT_EQ(st.st_uid, ::geteuid());

  UniqueFile f1 = CreateTempFile("join");
  UniqueFile f2 = CreateTempFile("join");
  EXPECT_NE(f1.path, f2.path);
  EXPECT_EQ(f1.path.rfind(t, 0), 0u);
  ASSERT_EQ(::fstat(f1.fd.Get(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  DeleteFile(f1.path);
  DeleteFile(f2.path);
}

TEST(Paths, SplitIntoFolderAndName) {
  EXPECT_EQ(ExtractFilePath("/a/b/c.txt"), "/a/b/");
  EXPECT_EQ(ExtractFileName("/a/b/c.txt"), "c.txt");
  EXPECT_EQ(ExtractFilePath("c.txt"), "");
  EXPECT_EQ(ExtractFileName("c.txt"), "c.txt");
}

TEST(SecureWipe, ZeroesAndClears) {
  std::string s = "secret";
  SecureWipe(s);
  EXPECT_TRUE(s.empty());
  unsigned char b[4] = {1, 2, 3, 4};
  SecureWipe(b, sizeof b);
  for (unsigned char c : b) EXPECT_EQ(c, 0);
}

TEST(SecureWipe, ReachesBeyondTheLength) {
  // A password shortened in place (a line end taken off) leaves its old
  // bytes behind the new length, in the same buffer.
  for (std::size_t length : {8u, 40u}) {
    std::string s(length, 'k');
    s.resize(2);
    const char* buffer = s.data();
    const std::size_t capacity = s.capacity();
    SecureWipe(s);
    ASSERT_EQ(s.data(), buffer);  // the same buffer, still owned by s
    for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(buffer[i], 0) << i;
  }
}

TEST(SecretString, WipesWhatItLeaves) {
  SecretString a(std::string(40, 's'));
  a.Reserve(200);  // moves to a larger buffer
  EXPECT_EQ(a.Str(), std::string(40, 's'));
  EXPECT_GE(a.Str().capacity(), 200u);
  SecretString b = a;  // copies are secrets of their own
  EXPECT_EQ(b.Str(), a.Str());
  SecretString c = std::move(a);
  EXPECT_TRUE(a.Empty());  // NOLINT: a moved-from secret is wiped and empty
  EXPECT_EQ(c.Str(), b.Str());
  b.Assign("new");
  EXPECT_EQ(b.Str(), "new");
  c.Clear();
  EXPECT_TRUE(c.Empty());
}

}  // namespace
}  // namespace partexa

namespace partexa {
namespace {

TEST_F(FileTest, CopyFileRangeCopiesFromAnOffsetAndStopsAtTheEnd) {
  std::string data;
  for (int i = 0; i < (3 << 20) + 7; ++i) data += static_cast<char>(i * 7);
  Put("src", data);
  FileStream from(dir_ + "src", fmOpenRead);
  FileStream to(dir_ + "dst", fmCreate);
  to.WriteBuffer("HDR", 3);
  EXPECT_EQ(CopyFileRange(from, 5, to, 1 << 20), 1 << 20);
  EXPECT_EQ(to.Position(), 3 + (1 << 20));
  EXPECT_EQ(from.Position(), 0);  // the source's own position is not used
  // Asking beyond the end copies what is there.
  EXPECT_EQ(CopyFileRange(from, 5 + (1 << 20), to, 1 << 30), static_cast<int64_t>(data.size()) - 5 - (1 << 20));
  to.Close();
  EXPECT_EQ(Get("dst"), "HDR" + data.substr(5));
}

TEST_F(FileTest, CopyFileRangeReportsInjectedFaults) {
  Put("src", "abcdef");
  FileStream from(dir_ + "src", fmOpenRead);
  FileStream to(dir_ + "dst", fmCreate);
  ScopedIoFault fault([](IoOp op, const std::string& p) {
    return op == IoOp::Write && p.find("dst") != std::string::npos ? ENOSPC : 0;
  });
  try {
    CopyFileRange(from, 0, to, 6);
    FAIL();
  } catch (const FileError& e) {
    EXPECT_EQ(e.Path(), dir_ + "dst");
    EXPECT_EQ(e.Code(), ENOSPC);
  }
}

}  // namespace
}  // namespace partexa

namespace partexa {
namespace {

// Offsets beyond 4 GiB, on a sparse file: sizes, seeks, the kernel copy
// and a slice all keep their 64 bits.
TEST_F(FileTest, OffsetsBeyondFourGiB) {
  constexpr int64_t kFar = (int64_t{5} << 30) + 123;
  {
    FileStream f(Path("sparse"), fmCreate);
    f.SetSize64(kFar + 10);
    EXPECT_EQ(f.Seek64(kFar, SeekOrigin::Beginning), kFar);
    f.WriteBuffer("far bytes!", 10);
    EXPECT_EQ(f.GetSize(), kFar + 10);
    EXPECT_EQ(f.Position(), kFar + 10);
  }
  EXPECT_EQ(FileSizeOf(Path("sparse")), kFar + 10);

  FileStream in(Path("sparse"), fmOpenRead);
  FileStream out(Path("copy"), fmCreate);
  EXPECT_EQ(CopyFileRange(in, kFar - 2, out, 100), 12);  // stops at the end
  EXPECT_EQ(Get("copy"), std::string("\0\0far bytes!", 12));

  FileSliceStream slice(in, kFar, 4);
  EXPECT_EQ(slice.GetSize(), 4);
  char buf[8] = {};
  EXPECT_EQ(slice.Read(buf, 8), 4);
  EXPECT_EQ(std::string(buf, 4), "far ");
  EXPECT_EQ(slice.Read(buf, 8), 0);
  EXPECT_EQ(slice.Seek64(-2, SeekOrigin::End), 2);
  EXPECT_EQ(slice.Read(buf, 8), 2);
  EXPECT_EQ(std::string(buf, 2), "r ");
  EXPECT_THROW(slice.Write("x", 1), StreamWriteError);
}

}  // namespace
}  // namespace partexa

// A process under a leftover's id that started after the file was last
// changed cannot be its owner: the id was reused. One that started before
// may be, and so may any process within the margin.
TEST(Sweep, ALaterProcessUnderTheOwnersIdIsNotTheOwner) {
  timespec now{};
  ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &now), 0);
  const double changed = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  ::usleep(100000);
  const pid_t later = ::fork();
  ASSERT_GE(later, 0);
  if (later == 0) {
    ::pause();
    ::_exit(0);
  }
  EXPECT_TRUE(partexa::detail::StartedAfter(later, changed, 0.0));
  EXPECT_FALSE(partexa::detail::StartedAfter(later, changed, 3600.0));
  EXPECT_FALSE(partexa::detail::StartedAfter(::getpid(), changed, 0.0));  // started before the change
  ::kill(later, SIGKILL);
  ASSERT_EQ(::waitpid(later, nullptr, 0), later);
  EXPECT_FALSE(partexa::detail::StartedAfter(later, changed, 0.0));  // gone: nothing can be told
}
