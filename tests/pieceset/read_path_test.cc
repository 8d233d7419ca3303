// The join's read path: a packed set is read straight from its pieces, so
// nothing is glued into a temporary file, a wrong password is refused
// from the first piece alone, and segments cost no file of their own.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "partexa/pieceset/pieceset.h"
#include "partexa/pieceset/set_header.h"
#include "partexa/pieceset/staging.h"
#include "partexa/platform/file.h"
#include "partexa/test_support/large_limits.h"
#include "partexa/test_support/prompt.h"
#include "partexa/test_support/scratch_dir.h"

namespace partexa {
namespace {

using FixedPrompt = test_support::CountingPrompt;

// Text that packs, then noise that does not.
std::string Mixed(std::size_t n, unsigned seed = 1) {
  std::string s;
  while (s.size() < n / 2) s += "every piece of a set, read where it lies\n";
  s.resize(n / 2);
  std::mt19937 gen(seed);
  while (s.size() < n) s += static_cast<char>(gen());
  return s;
}

using test_support::ScopedLimits;

// Every file operation of a scope, by path.
class IoLog {
 public:
  IoLog()
      : fault_([this](IoOp op, const std::string& path) {
          ops_[path].insert(op);
          return 0;
        }) {}
  // The files that were opened or read.
  std::set<std::string> Read() const {
    std::set<std::string> files;
    for (const auto& [path, ops] : ops_)
      if (ops.count(IoOp::Open) || ops.count(IoOp::Read)) files.insert(path);
    return files;
  }

 private:
  std::map<std::string, std::set<IoOp>> ops_;
  ScopedIoFault fault_;
};

class ReadPathTest : public ::testing::Test, public test_support::ScratchDir {
 public:
  ReadPathTest() : ScratchDir("read-path-test") {}

  // Splits `content` as `name` at level index `level` and moves the source away.
  void Split(const std::string& name, const std::string& content, int64_t block, uint8_t level,
             const std::string& password = "") {
    Put(name, content);
    SplitRequest r;
    r.SourcePath = Path(name);
    r.BlockSize = block;
    r.Compress = true;
    r.LevelIndex = level;
    r.Password.Assign(password);
    ASSERT_EQ(SplitFile(r, nullptr).Result, SplitOk);
    ::unlink(Path(name).c_str());
  }
};

// A packed set of many pieces, classic and in segments: a wrong password is
// refused once the first piece's container header is read, and no other
// piece is opened, for a join and for a test.
TEST_F(ReadPathTest, WrongPasswordIsRefusedFromTheFirstPieceAlone) {
  ScopedLimits limits(int64_t{1} << 20, int64_t{256} << 10);
  struct Case {
    const char* what;
    std::size_t size;
  };
  for (const Case& c : {Case{"classic", 900000}, Case{"extended, in segments", (std::size_t{1} << 20) + 5000}}) {
    SCOPED_TRACE(c.what);
    Split("w", Mixed(c.size), 50000, /*zlib-fast*/ 1, "clave");
    ASSERT_TRUE(FileExists(Path("w.D09")));
    for (int test = 0; test < 2; ++test) {
      IoLog log;
      FixedPrompt wrong{std::string("otra")};
      EXPECT_EQ(test ? TestPieceSet(Path("w.D01"), &wrong) : JoinPieceSet(Path("w.D01"), &wrong).Result,
                JoinWrongPassword);
      EXPECT_EQ(log.Read(), std::set<std::string>{Path("w.D01")});
    }
    EXPECT_FALSE(FileExists(Path("w")));
    {
      IoLog log;
      FixedPrompt right{std::string("clave")};
      ASSERT_EQ(JoinPieceSet(Path("w.D01"), &right).Result, JoinOk);
      EXPECT_TRUE(log.Read().count(Path("w.D09")));
    }
    EXPECT_TRUE(Get("w") == Mixed(c.size));
    for (const std::string& name : Listing()) ::unlink(Path(name).c_str());
  }
}

// A join and a test of a packed set make no file in the temporary folder,
// and write each byte once: into the rebuilt file's own temporary file.
TEST_F(ReadPathTest, PackedJoinNeedsNoRoomInTheTemporaryFolder) {
  ScopedLimits limits(int64_t{1} << 20, int64_t{256} << 10);
  const std::string temp = TempFolder();
  struct Case {
    const char* what;
    std::size_t size;
    uint8_t level;
    const char* password;
  };
  for (const Case& c : {Case{"zlib", 700000, 1, ""}, Case{"bzip2, protected", 700000, 4, "pw"},
                        Case{"stored", 700000, 0, ""}, Case{"in segments", (std::size_t{1} << 20) + 1, 1, "pw"}}) {
    SCOPED_TRACE(c.what);
    const std::string content = Mixed(c.size, 3);
    Split("t", content, 100000, c.level, c.password);
    std::set<std::string> created;
    {
      // A temporary folder without room: anything made there fails.
      ScopedIoFault fault([&](IoOp op, const std::string& path) {
        if (op == IoOp::Create) created.insert(ExtractFilePath(path));
        return path.rfind(temp, 0) == 0 && (op == IoOp::Create || op == IoOp::Write) ? ENOSPC : 0;
      });
      FixedPrompt prompt{std::string(c.password)};
      EXPECT_EQ(TestPieceSet(Path("t.D01"), &prompt), JoinOk);
      ASSERT_EQ(JoinPieceSet(Path("t.D01"), &prompt).Result, JoinOk);
    }
    // Only the rebuilt file is made, under a temporary name beside it.
    EXPECT_EQ(created, std::set<std::string>{dir_});
    EXPECT_TRUE(Get("t") == content);
    for (const std::string& name : Listing()) ::unlink(Path(name).c_str());
  }
}

// A first piece of 1.1 MB may declare 65,536 segments of one byte each:
// they are read from the one piece they lie in, which is opened a few
// times in all, never once per segment, and no file is made for them.
TEST_F(ReadPathTest, SegmentsCostNoFileOfTheirOwn) {
  constexpr uint32_t kSegments = ExtendedPieceSetHeader::kMaxSegments;
  ExtendedPieceSetHeader h;
  h.Compressed = true;
  h.SourceSize = h.CutSize = kSegments;
  h.Segments.assign(kSegments, ExtendedSegment{1, 1});
  h.BlockSize = h.EncodedLength() + kSegments;
  h.PieceCount = 1;
  const std::vector<uint8_t> header = h.Encode();
  const std::string data = Mixed(kSegments);
  Put("s.D01", std::string(header.begin(), header.end()) + data);
  ASSERT_GT(FileSizeOf(Path("s.D01")), 1100000);

  int opens = 0;
  std::set<std::string> created;
  ScopedIoFault count([&](IoOp op, const std::string& path) {
    opens += op == IoOp::Open;
    if (op == IoOp::Create) created.insert(ExtractFilePath(path));
    return 0;
  });
  EXPECT_EQ(TestPieceSet(Path("s.D01"), nullptr), JoinOk);
  ASSERT_EQ(JoinPieceSet(Path("s.D01"), nullptr).Result, JoinOk);
  EXPECT_TRUE(Get("s") == data);
  EXPECT_LE(opens, 8);
  EXPECT_EQ(created, std::set<std::string>{dir_});
}

}  // namespace
}  // namespace partexa
