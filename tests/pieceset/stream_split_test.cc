// Splitting a stream (standard input): the set is the one a file of the same
// bytes gives, on both sides of every size at which the layout changes
// (lowered here: the real ones are GiB), and a stream that fails or is
// cancelled leaves nothing behind.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "partexa/container/format.h"
#include "partexa/pieceset/join_steps.h"
#include "partexa/pieceset/pieceset.h"
#include "partexa/pieceset/set_header.h"
#include "partexa/pieceset/staging.h"
#include "partexa/platform/cancel.h"
#include "partexa/platform/file.h"
#include "partexa/test_support/pipe.h"
#include "partexa/test_support/large_limits.h"
#include "partexa/test_support/prompt.h"
#include "partexa/test_support/scratch_dir.h"

namespace partexa {
namespace {

using Kind = PieceSetError::Kind;
using test_support::FedPipe;

std::string Random(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

using test_support::ScopedLimits;

constexpr int kZlibFast = 1;
constexpr int kZstdFast = 10;

struct Made {
  SplitOutcome outcome;
  std::string glued;  // every piece, in order, the containers' random check blocks zeroed
  std::vector<int64_t> sizes;
};

class StreamSplitTest : public ::testing::Test, public test_support::ScratchDir {
 public:
  StreamSplitTest() : ScratchDir("stream-split") {
    ::mkdir(Path("file").c_str(), 0700);
    ::mkdir(Path("pipe").c_str(), 0700);
  }

  SplitRequest Request(int64_t block, int level, const std::string& password) const {
    SplitRequest r;
    r.BlockSize = block;
    r.Compress = level >= 0;
    r.LevelIndex = static_cast<uint8_t>(level < 0 ? 0 : level);
    r.Password.Assign(password);
    r.AllowSmallSet = true;
    return r;
  }
  SplitOutcome FromFile(SplitRequest r, const std::string& content) {
    Put("f", content);
    r.SourcePath = Path("f");
    r.OutputFolder = Path("file");
    SplitOutcome o = SplitFile(r, nullptr);
    ::unlink(Path("f").c_str());
    return o;
  }
  SplitOutcome FromPipe(SplitRequest r, const std::string& content, const std::string& folder = "pipe") {
    FedPipe pipe(content, 1000);
    r.SourceFd = pipe.ReadEnd();
    r.SourcePath = "standard input";
    r.SetName = "f";
    r.OutputFolder = Path(folder);
    return SplitFile(r, nullptr);
  }
  // The set in `folder`, glued, with each container's check block zeroed.
  Made Read(const std::string& folder, const SplitOutcome& o) const {
    Made m;
    m.outcome = o;
    for (const PieceFile& p : o.Pieces) {
      EXPECT_EQ(ExtractFilePath(p.Path), Path(folder) + "/");
      m.glued += Get(folder + "/" + ExtractFileName(p.Path));
      m.sizes.push_back(p.Size);
    }
    if (!o.Header.Compressed || o.Header.HasPassword == 0) return m;
    std::vector<int64_t> starts{0};
    if (o.Header.Extended) {
      ExtendedPieceSetHeader h;
      EXPECT_EQ(ExtendedPieceSetHeader::DecodeFrom(reinterpret_cast<const uint8_t*>(m.glued.data()), m.glued.size(), h),
                ExtendedPieceSetHeader::Decoded::Ok);
      for (const ExtendedSegment& s : h.Segments) starts.push_back(starts.back() + s.StoredSize);
      starts.pop_back();
    }
    for (int64_t start : starts) {
      const auto at = static_cast<std::size_t>(o.Header.Length + start);
      std::fill_n(m.glued.begin() + static_cast<std::ptrdiff_t>(at + 8), 4, '\0');
      std::fill_n(m.glued.begin() + static_cast<std::ptrdiff_t>(at + 28), 100, '\0');
    }
    return m;
  }
  // Splits `content` from a file and from a pipe: the same set.
  void ExpectSameBothWays(const SplitRequest& r, const std::string& content) {
    const SplitOutcome file = FromFile(r, content);
    const SplitOutcome pipe = FromPipe(r, content);
    ASSERT_EQ(file.Result, SplitOk);
    ASSERT_EQ(pipe.Result, SplitOk);
    const Made a = Read("file", file), b = Read("pipe", pipe);
    EXPECT_EQ(a.sizes, b.sizes);
    EXPECT_TRUE(a.glued == b.glued) << "the pieces differ";
    EXPECT_EQ(pipe.Header.Extended, file.Header.Extended);
    EXPECT_EQ(pipe.Header.SourceSize, static_cast<int64_t>(content.size()));
    // And it joins.
    test_support::CountingPrompt prompt(r.Password.Str());
    ASSERT_EQ(JoinPieceSet(Path("pipe/f.D01"), &prompt).Result, JoinOk);
    EXPECT_TRUE(Get("pipe/f") == content);
    std::system(("rm -f '" + dir_ + "'file/* '" + dir_ + "'pipe/*").c_str());
  }
};

// --- The same set as from a file --------------------------------------------------

struct Threshold {
  const char* what;
  int level;         // -1: raw
  std::size_t size;  // of the stream
  int64_t block;
  const char* password;
};

void PrintTo(const Threshold& t, std::ostream* os) { *os << t.what; }

class StreamThresholdTest : public StreamSplitTest, public ::testing::WithParamInterface<Threshold> {};

// Limits lowered to: the extended header from 6000 bytes on, segments of
// 2500 plain bytes (so a stream of 6000 bytes or more has at least 3, and
// its pieces are first laid out for 4).
TEST_P(StreamThresholdTest, SameSetAsTheFile) {
  const Threshold& t = GetParam();
  ScopedLimits limits(6000, 2500);
  ExpectSameBothWays(Request(t.block, t.level, t.password), Random(t.size, static_cast<unsigned>(t.size)));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, StreamThresholdTest,
    ::testing::Values(Threshold{"raw_empty", -1, 0, 1000, ""}, Threshold{"raw_classic", -1, 5999, 1000, ""},
                      Threshold{"raw_extended_from_its_last_byte", -1, 6000, 1000, ""},
                      Threshold{"raw_extended", -1, 6001, 1000, ""},
                      Threshold{"stored_classic", 0, 5999, 1000, ""}, Threshold{"stored_extended", 0, 6000, 1000, ""},
                      Threshold{"raw_block_above_7MB", -1, 3000, MaxBlockSize + 1, ""},
                      Threshold{"packed_empty", kZlibFast, 0, 1000, ""},
                      Threshold{"packed_one_container", kZlibFast, 5999, 1000, ""},
                      Threshold{"packed_three_segments_at_the_threshold", kZlibFast, 6000, 1000, ""},
                      Threshold{"packed_three_full_segments", kZlibFast, 7500, 1000, ""},
                      Threshold{"packed_four_segments_as_laid_out", kZlibFast, 7501, 1000, ""},
                      Threshold{"packed_five_segments", kZlibFast, 10001, 1000, ""},
                      Threshold{"packed_block_above_7MB", kZlibFast, 3000, MaxBlockSize + 1, ""},
                      Threshold{"protected_one_container", kZlibFast, 5999, 300, "clave"},
                      Threshold{"protected_segments", 5, 10001, 300, "clave"},
                      Threshold{"protected_tiny_blocks", kZlibFast, 7501, 150, "clave"},
                      Threshold{"modern_segments", kZstdFast, 10001, 1000, ""}),
    [](const auto& info) { return std::string(info.param.what); });

// At the real limits, a stream small enough for a test: every level.
TEST_F(StreamSplitTest, EveryLevelGivesTheFilesSet) {
  std::string content;
  while (content.size() < 700000) content += "a stream cut into pieces, " + std::to_string(content.size());
  content += Random(300000, 5);
  for (int level = -1; level < kStagingLevelCount; ++level) {
    SCOPED_TRACE(level);
    ExpectSameBothWays(Request(100000, level, ""), content);
  }
  ExpectSameBothWays(Request(100000, 8, "contraseña"), content);
}

// A stream stored at level "none" that begins like a container, classic or
// modern, is marked unpacked, as such a file is: no joiner unpacks it.
TEST_F(StreamSplitTest, StoredStreamThatLooksLikeAContainerIsMarkedUnpacked) {
  for (const char* signature : {"AACS", "AACZ"}) {
    SCOPED_TRACE(signature);
    const std::string content = signature + Random(3000, 9);
    const SplitOutcome o = FromPipe(Request(1000, 0, ""), content);
    ASSERT_EQ(o.Result, SplitOk);
    EXPECT_EQ(o.Header.Compressed, 0);
    ASSERT_EQ(JoinPieceSet(Path("pipe/f.D01"), nullptr).Result, JoinOk);
    EXPECT_TRUE(Get("pipe/f") == content);
    std::system(("rm -f '" + dir_ + "'pipe/*").c_str());
  }
}

// A stream has no total: its progress is the bytes read so far, never a
// percentage.
TEST_F(StreamSplitTest, ProgressOfAStreamIsItsBytes) {
  class Recording : public ProgressSink {
   public:
    void SetPosition(int percent) override { positions.push_back(percent); }
    void Show() override {}
    void SetBytes(int64_t done, int64_t total) override {
      bytes.push_back(done);
      EXPECT_EQ(total, -1);
    }
    std::vector<int> positions;
    std::vector<int64_t> bytes;
  };
  for (int level : {-1, kZlibFast}) {
    SCOPED_TRACE(level);
    const std::string content = Random(3 * 524288 + 10, 8);
    FedPipe pipe(content);
    SplitRequest r = Request(100000, level, "");
    r.SourceFd = pipe.ReadEnd();
    r.SetName = "f";
    r.OutputFolder = Path("pipe");
    Recording sink;
    ASSERT_EQ(SplitFile(r, &sink).Result, SplitOk);
    EXPECT_TRUE(sink.positions.empty());
    ASSERT_GT(sink.bytes.size(), 3u);
    EXPECT_TRUE(std::is_sorted(sink.bytes.begin(), sink.bytes.end()));
    EXPECT_EQ(sink.bytes.back(), static_cast<int64_t>(content.size()));
    std::system(("rm -f '" + dir_ + "'pipe/*").c_str());
  }
}

// --- Names ---------------------------------------------------------------------------

TEST_F(StreamSplitTest, NameGivesThePiecesTheirName) {
  Put("source.bin", Random(3000, 1));
  SplitRequest r = Request(1000, -1, "");
  r.SourcePath = Path("source.bin");
  r.SetName = "other";
  const SplitOutcome o = SplitFile(r, nullptr);
  ASSERT_EQ(o.Result, SplitOk);
  EXPECT_EQ(Listing(), (std::set<std::string>{"file", "pipe", "source.bin", "other.D01", "other.D02", "other.D03",
                                               "other.D04"}));
  ASSERT_EQ(JoinPieceSet(Path("other.D01"), nullptr).Result, JoinOk);
  EXPECT_EQ(Get("other"), Get("source.bin"));
  for (const char* bad : {"../f", "a/b", ".", ".."}) {
    SCOPED_TRACE(bad);
    r.SetName = bad;
    try {
      SplitFile(r, nullptr);
      ADD_FAILURE() << "a path taken as a name";
    } catch (const PieceSetError& e) {
      EXPECT_EQ(e.GetKind(), Kind::Refused);
    }
  }
}

// --- Failures and cancellation leave nothing ----------------------------------------

// An older set of the pieces' name, with its checksum file, that a failed
// split must leave as it was.
class OlderSet : public StreamSplitTest {
 public:
  void SetUp() override {
    FedPipe pipe(Random(2500, 9));
    SplitRequest r = Request(1000, -1, "");
    r.SourceFd = pipe.ReadEnd();
    r.SetName = "f";
    r.OutputFolder = Path("pipe");
    ASSERT_EQ(SplitFile(r, nullptr).Result, SplitOk);
    Put("pipe/f.sha256", "0000  f.D01\n");
    before_ = Snapshot();
  }
  std::vector<std::pair<std::string, std::string>> Snapshot() const {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& e : std::filesystem::directory_iterator(Path("pipe"))) {
      files.emplace_back(e.path().filename().string(), Get("pipe/" + e.path().filename().string()));
    }
    std::sort(files.begin(), files.end());
    return files;
  }
  std::vector<std::pair<std::string, std::string>> before_;
};

TEST_F(OlderSet, ReadErrorInTheStreamLeavesNothing) {
  for (int level : {-1, kZlibFast}) {
    // 300,000 bytes take at least 5 reads (a pipe holds 64 KiB).
    for (int failing : {1, 2, 5}) {
      SCOPED_TRACE(std::to_string(level) + ", read " + std::to_string(failing));
      int reads = 0;
      ScopedIoFault fault([&](IoOp op, const std::string& path) {
        return op == IoOp::Read && path == "standard input" && ++reads == failing ? ECONNRESET : 0;
      });
      try {
        FromPipe(Request(1000, level, ""), Random(300000, 3));
        ADD_FAILURE() << "a failed stream made a set";
      } catch (const PieceSetError& e) {
        EXPECT_EQ(e.GetKind(), Kind::Io);
        EXPECT_NE(std::string(e.what()).find("standard input"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(std::strerror(ECONNRESET)), std::string::npos) << e.what();
      }
      EXPECT_EQ(Snapshot(), before_);
    }
  }
}

TEST_F(OlderSet, CancelAtAnyStepLeavesNothing) {
  ScopedLimits limits(6000, 2500);  // the re-layouts are steps too
  for (int level : {-1, kZlibFast}) {
    int64_t steps = 0;
    {
      CancelToken counting;
      counting.CancelAtCheck(int64_t{1} << 40);
      SplitRequest r = Request(1000, level, "");
      r.Cancel = &counting;
      ASSERT_EQ(FromPipe(r, Random(12000, 4), "file").Result, SplitOk);
      steps = (int64_t{1} << 40) - counting.ChecksLeft();
      std::system(("rm -f '" + dir_ + "'file/*").c_str());
    }
    ASSERT_GT(steps, 10);
    for (int64_t k = 0; k < steps; k += std::max<int64_t>(1, steps / 25)) {
      SCOPED_TRACE(std::to_string(level) + ", step " + std::to_string(k));
      CancelToken cancel;
      cancel.CancelAtCheck(k);
      SplitRequest r = Request(1000, level, "");
      r.Cancel = &cancel;
      EXPECT_THROW(FromPipe(r, Random(12000, 4)), OperationCancelled);
      EXPECT_EQ(Snapshot(), before_);
    }
  }
}

extern "C" void OnTestSignal(int) {}

// Ctrl-C while the stream waits for its writer: the read that the signal
// interrupts gives way to the cancellation at once, and so does a stream
// read ahead on a thread of its own, which the signal does not reach.
TEST_F(OlderSet, CancelWhileWaitingForTheStream) {
  struct sigaction action{};
  action.sa_handler = OnTestSignal;  // no SA_RESTART, as the command line
  ::sigaction(SIGUSR1, &action, nullptr);
  for (int level : {-1, kZlibFast}) {
    SCOPED_TRACE(level);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "some bytes", 10), 10);  // then nothing more, and no end
    CancelToken cancel;
    std::atomic<bool> done{false};
    const pthread_t splitter = ::pthread_self();
    std::thread interrupter([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      cancel.Cancel();
      while (!done) {
        ::pthread_kill(splitter, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    SplitRequest r = Request(1000, level, "");
    r.SourceFd = fds[0];
    r.SetName = "f";
    r.OutputFolder = Path("pipe");
    r.Cancel = &cancel;
    EXPECT_THROW(SplitFile(r, nullptr), OperationCancelled);
    done = true;
    interrupter.join();
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_EQ(Snapshot(), before_);
  }
}

// The disk fills while the stream's writer is silent (it has sent a read
// step and a few bytes, then neither writes nor ends): the split fails at
// once with the disk's reason, without waiting for the rest of the stream.
TEST_F(OlderSet, FullDiskWhileTheStreamIsSilentFailsAtOnce) {
  FedPipe pipe(Random((1 << 20) + 100, 12), 65536, false);
  SplitRequest r = Request(1 << 20, -1, "");
  r.SourceFd = pipe.ReadEnd();
  r.SetName = "f";
  r.OutputFolder = Path("pipe");
  ScopedDiskSpace disk(1 << 20);
  try {
    SplitFile(r, nullptr);
    ADD_FAILURE() << "a split onto a full disk made a set";
  } catch (const PieceSetError& e) {
    EXPECT_EQ(e.GetKind(), Kind::Io);
    EXPECT_NE(std::string(e.what()).find(std::strerror(ENOSPC)), std::string::npos) << e.what();
  }
  EXPECT_EQ(Snapshot(), before_);
}

// --- No staging copy -------------------------------------------------------------

// A packed split whose source and container are many times larger than any
// file the process may write: only the pieces are written, never a copy of
// the whole (EFBIG otherwise).
TEST_F(StreamSplitTest, PackedSplitWritesNoFileLargerThanAPiece) {
  const std::string content = Random(24 << 20, 11);  // does not pack: the container is as large
  Put("big", content);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4 << 20, 4 << 20};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    SplitRequest r = Request(2 << 20, kZlibFast, "");
    r.SourcePath = Path("big");
    try {
      ::_exit(SplitFile(r, nullptr).Result == SplitOk ? 0 : 1);
    } catch (...) {
      ::_exit(2);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ::unlink(Path("big").c_str());
  ASSERT_EQ(JoinPieceSet(Path("big.D01"), nullptr).Result, JoinOk);
  EXPECT_TRUE(Get("big") == content);
}

}  // namespace
}  // namespace partexa
