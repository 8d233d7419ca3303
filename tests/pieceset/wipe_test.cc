// The plain bytes of a protected set never go back to the allocator as they
// are: every buffer that held them is wiped first, whether the set decodes
// to its end or stops at a damaged block. The test watches each buffer freed
// while a set is tested for the source's text; it replaces the global
// operator new and delete, so it is a program of its own.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "partexa/container/threads.h"
#include "partexa/pieceset/pieceset.h"
#include "partexa/pieceset/staging.h"
#include "partexa/test_support/prompt.h"
#include "partexa/test_support/scratch_dir.h"

namespace {

constexpr char kMarker[] = "plain-text-that-must-be-wiped";
std::atomic<bool> watching{false};
std::atomic<int> unwipedFrees{0};

void Watch(void* p) noexcept {
  if (p == nullptr || !watching.load(std::memory_order_relaxed)) return;
  if (::memmem(p, ::malloc_usable_size(p), kMarker, sizeof kMarker - 1) != nullptr) ++unwipedFrees;
}

void* Allocate(std::size_t n) {
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n == 0 ? 1 : n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n == 0 ? 1 : n); }
void operator delete(void* p) noexcept {
  Watch(p);
  std::free(p);
}
void operator delete[](void* p) noexcept {
  Watch(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  Watch(p);
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  Watch(p);
  std::free(p);
}

namespace partexa {
namespace {

class WipeTest : public ::testing::TestWithParam<int>, public test_support::ScratchDir {
 public:
  WipeTest() : ScratchDir("wipe-test") {}
  ~WipeTest() override { SetThreadCountSetting(0); }
};

// Three blocks of zlib-fast, the last one damaged or not.
TEST_P(WipeTest, DecodedBytesOfAProtectedSetAreWipedOnSuccessAndOnDamage) {
  SetThreadCountSetting(GetParam());
  std::string content;
  for (int i = 0; content.size() < 3 * 524288 - 1000; ++i) content += kMarker + std::to_string(i) + "\n";
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged" : "sound");
    Put("s", content);
    SplitRequest r;
    r.SourcePath = Path("s");
    r.BlockSize = 100000;
    r.Compress = true;
    r.LevelIndex = 1;  // zlib-fast
    r.Password.Assign("clave");
    const SplitOutcome split = SplitFile(r, nullptr);
    ASSERT_EQ(split.Result, SplitOk);
    if (damaged) {
      const std::string last = split.Pieces.back().Path;
      std::string bytes = Get(last.substr(dir_.size()));
      bytes[bytes.size() / 2] ^= 0x10;
      Put(last.substr(dir_.size()), bytes);
    }
    test_support::CountingPrompt prompt{std::string("clave")};
    unwipedFrees = 0;
    watching = true;
    bool threw = false;
    try {
      EXPECT_EQ(TestPieceSet(Path("s.D01"), &prompt), JoinOk);
    } catch (const PieceSetError& e) {
      threw = true;
      EXPECT_EQ(e.GetKind(), PieceSetError::Kind::DamagedData) << e.what();
    }
    watching = false;
    EXPECT_EQ(threw, damaged);
    EXPECT_EQ(unwipedFrees.load(), 0) << "buffers freed with the set's plain bytes in them";
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, WipeTest, ::testing::Values(1, 2));

}  // namespace
}  // namespace partexa
