#include "partexa/platform/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "partexa/platform/file.h"
#include "partexa/test_support/scratch_dir.h"

namespace partexa {
namespace {

class AtomicFileTest : public ::testing::Test, public test_support::ScratchDir {
 protected:
  AtomicFileTest() : ScratchDir("atomic-test") {}
  mode_t ModeOf(const std::string& name) const {
    struct stat st{};
    return ::stat(Path(name).c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
  }
};

TEST_F(AtomicFileTest, TargetChangesOnlyWhenFinishedAndKeepsItsMode) {
  Put("t", "old");
  ASSERT_EQ(::chmod(Path("t").c_str(), 0640), 0);
  {
    AtomicFile f(Path("t"));
    // Beside the target, hidden, marked with the target's stem and our pid.
    EXPECT_EQ(ExtractFilePath(f.TempPath()), dir_);
    const std::string name = ExtractFileName(f.TempPath());
    EXPECT_EQ(name.rfind(BesideStem("t") + "-" + std::to_string(::getpid()) + "-", 0), 0u) << name;
    f.Stream().WriteBuffer("new content", 11);
    EXPECT_EQ(Get("t"), "old");
    f.Finish();
  }
  EXPECT_EQ(Get("t"), "new content");
  EXPECT_EQ(ModeOf("t"), 0640u);
  EXPECT_EQ(Listing(), std::set<std::string>{"t"});
}

TEST_F(AtomicFileTest, UnfinishedOrFailedWritesLeaveNothing) {
  Put("t", "old");
  {
    AtomicFile f(Path("t"));
    f.Stream().WriteBuffer("half", 4);
  }  // dropped: a failure or a cancellation on the way
  EXPECT_EQ(Listing(), std::set<std::string>{"t"});
  for (IoOp op : {IoOp::Create, IoOp::Write, IoOp::Flush, IoOp::Rename}) {
    SCOPED_TRACE(static_cast<int>(op));
    ScopedIoFault fault([&](IoOp o, const std::string& path) { return o == op && path == Path("t") ? EIO : 0; });
    try {
      AtomicFile f(Path("t"));
      f.Stream().WriteBuffer("new", 3);
      f.Finish();
      ADD_FAILURE() << "no failure";
    } catch (const FileError& e) {
      EXPECT_EQ(e.Path(), Path("t"));  // named as the user knows it
      EXPECT_EQ(e.Code(), EIO);
    }
    EXPECT_EQ(Get("t"), "old");
    EXPECT_EQ(Listing(), std::set<std::string>{"t"});
  }
}

TEST_F(AtomicFileTest, CommitAllPutsEveryNameBackWhenOneFails) {
  Put("a", "old a");
  Put("c", "old c");
  ASSERT_EQ(::mkdir(Path("d").c_str(), 0700), 0);  // a folder in the way of the last file
  {
    AtomicFile a(Path("a")), b(Path("b")), c(Path("c")), d(Path("d"));
    for (AtomicFile* f : {&a, &b, &c, &d}) f->Stream().WriteBuffer("new", 3);
    EXPECT_THROW(CommitAll({&a, &b, &c, &d}), FileError);
    EXPECT_FALSE(a.Committed());
  }
  EXPECT_EQ(Get("a"), "old a");
  EXPECT_EQ(Get("c"), "old c");
  EXPECT_EQ(Listing(), (std::set<std::string>{"a", "c", "d"}));

  {
    AtomicFile a(Path("a")), b(Path("b"));
    for (AtomicFile* f : {&a, &b}) f->Stream().WriteBuffer("new", 3);
    CommitAll({&a, &b});
  }
  EXPECT_EQ(Get("a"), "new");
  EXPECT_EQ(Get("b"), "new");
  EXPECT_EQ(Listing(), (std::set<std::string>{"a", "b", "c", "d"}));
}

// The folder's flush comes after the names are taken: the disk's failure
// there is reported (the names may not survive a crash), the new files stay
// where they are, and a file system that cannot flush folders is no failure.
TEST_F(AtomicFileTest, FolderFlushFailureIsReportedAndKeepsTheNewFiles) {
  struct Case {
    const char* name;
    int error;
    bool reported;
  };
  for (const Case& c : {Case{"disk_error", EIO, true}, Case{"no_space", ENOSPC, true},
                        Case{"not_supported", EINVAL, false}}) {
    SCOPED_TRACE(c.name);
    Put("a", "old a");
    ScopedIoFault fault([&](IoOp op, const std::string&) { return op == IoOp::SyncFolder ? c.error : 0; });
    auto finishOne = [&] {
      AtomicFile f(Path("a"));
      f.Stream().WriteBuffer("one", 3);
      f.Finish();
    };
    auto commitTwo = [&] {
      AtomicFile a(Path("a")), b(Path("b"));
      for (AtomicFile* f : {&a, &b}) f->Stream().WriteBuffer("two", 3);
      CommitAll({&a, &b});
    };
    for (const auto& step : {std::function<void()>(finishOne), std::function<void()>(commitTwo)}) {
      if (!c.reported) {
        EXPECT_NO_THROW(step());
        continue;
      }
      try {
        step();
        ADD_FAILURE() << "a failed folder flush was reported as success";
      } catch (const FileError& e) {
        EXPECT_EQ(e.Path(), dir_);
        EXPECT_EQ(e.Code(), c.error);
        EXPECT_NE(std::string(e.what()).find("cannot flush the folder to disk"), std::string::npos) << e.what();
      }
    }
    EXPECT_EQ(Get("a"), "two");
    EXPECT_EQ(Get("b"), "two");
    EXPECT_EQ(Listing(), (std::set<std::string>{"a", "b"}));
    ::unlink(Path("b").c_str());
  }
}

// A set takes its names only once every file of it is on the disk: a flush
// that fails, even the last one, comes before any name is taken, and a
// crash during the renames can leave only complete files under them. (The
// flushes run on several threads: their order among themselves is free.)
TEST_F(AtomicFileTest, CommitAllFlushesEveryFileBeforeTakingAnyName) {
  Put("a", "old a");
  std::vector<std::pair<IoOp, std::string>> seen;
  auto record = [&](IoOp op, const std::string& path) {
    if (op == IoOp::Flush || op == IoOp::Rename) seen.emplace_back(op, ExtractFileName(path));
  };
  auto names = [&](IoOp op, std::size_t from, std::size_t to) {
    std::set<std::string> out;
    for (std::size_t i = from; i < to && i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].first, op) << i;
      out.insert(seen[i].second);
    }
    return out;
  };
  {
    AtomicFile a(Path("a")), b(Path("b")), c(Path("c"));
    for (AtomicFile* f : {&a, &b, &c}) f->Stream().WriteBuffer("new", 3);
    ScopedIoFault fault([&](IoOp op, const std::string& path) {
      record(op, path);
      return op == IoOp::Flush && path == Path("c") ? EIO : 0;
    });
    try {
      CommitAll({&a, &b, &c});
      ADD_FAILURE() << "no failure";
    } catch (const FileError& e) {
      EXPECT_EQ(e.Path(), Path("c"));
    }
  }
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(names(IoOp::Flush, 0, 3), (std::set<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Get("a"), "old a");
  EXPECT_EQ(Listing(), std::set<std::string>{"a"});

  seen.clear();
  {
    AtomicFile a(Path("a")), b(Path("b"));
    for (AtomicFile* f : {&a, &b}) f->Stream().WriteBuffer("new", 3);
    ScopedIoFault fault([&](IoOp op, const std::string& path) {
      record(op, path);
      return 0;
    });
    CommitAll({&a, &b});
  }
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_EQ(names(IoOp::Flush, 0, 2), (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(names(IoOp::Rename, 2, 4), (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(Get("a"), "new");
  EXPECT_EQ(Get("b"), "new");
}

// A mode given while other files of the set are being flushed goes into the
// next journal transaction, and that file's flush commits it again: the
// modes of all the files come before the first flush.
TEST_F(AtomicFileTest, SealAllGivesEveryModeBeforeTheFirstFlush) {
  Put("a", "old a");
  ASSERT_EQ(::chmod(Path("a").c_str(), 0640), 0);
  AtomicFile a(Path("a")), b(Path("b")), c(Path("c"));
  for (AtomicFile* f : {&a, &b, &c}) f->Stream().WriteBuffer("new", 3);
  auto modeOf = [](const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
  };
  const std::vector<std::pair<std::string, mode_t>> expected = {
      {a.TempPath(), 0640}, {b.TempPath(), ReplacementMode(Path("b"))}, {c.TempPath(), ReplacementMode(Path("c"))}};
  std::mutex lock;
  bool checked = false;
  std::vector<std::string> early;  // files flushed before some mode was given
  {
    ScopedIoFault fault([&](IoOp op, const std::string&) {
      std::lock_guard<std::mutex> guard(lock);
      if (op != IoOp::Flush || checked) return 0;
      checked = true;
      for (const auto& [path, mode] : expected) {
        if (modeOf(path) != mode) early.push_back(path);
      }
      return 0;
    });
    SealAll({&a, &b, &c});
  }
  EXPECT_TRUE(checked);
  EXPECT_TRUE(early.empty()) << early.front();
  for (const auto& [path, mode] : expected) EXPECT_EQ(modeOf(path), mode) << path;
}

TEST_F(AtomicFileTest, EmulatedFullDiskWritesWhatFitsThenFails) {
  FileStream out(Path("x"), fmCreate);
  ScopedDiskSpace space(10);
  out.WriteBuffer("123456", 6);
  try {
    out.WriteBuffer("abcdef", 6);
    ADD_FAILURE();
  } catch (const FileError& e) {
    EXPECT_EQ(e.Code(), ENOSPC);
    EXPECT_NE(std::string(e.what()).find(Path("x")), std::string::npos);
  }
  EXPECT_EQ(Get("x"), "123456abcd");
}

}  // namespace
}  // namespace partexa
