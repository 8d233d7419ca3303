// Shared fixtures of the container tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "partexa/container/plx_stream.h"
#include "partexa/platform/stream.h"

namespace partexa::testing_util {

// Random bytes (incompressible) or a text-like pattern (compressible).
inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  // The standard fixes the output of mt19937 for a given seed, so the same arguments give the same
  // bytes on each platform. Tests that pin sizes and digests depend on this.
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

inline std::vector<uint8_t> TextBytes(size_t n, uint32_t seed) {
  static const char* kWords[] = {"block ", "stream ", "piece ", "header ", "level ", "the ", "of ", "data\n"};
  std::mt19937 rng(seed);
  std::vector<uint8_t> v;
  v.reserve(n);
  while (v.size() < n) {
    // The raw output is reduced by hand because the results of the standard distributions differ
    // between libraries. The divisor has to match the number of words. The last word is cut where
    // the length reaches n.
    const char* w = kWords[rng() % 8];
    for (const char* p = w; *p && v.size() < n; ++p) v.push_back(static_cast<uint8_t>(*p));
  }
  return v;
}

// Needs a stream that knows its size: the -1 of a TrickleStream would turn into an enormous vector
// length. The position is left at the end of what was read.
inline std::vector<uint8_t> ReadAll(ByteStream& s) {
  s.Seek(0, SeekOrigin::Beginning);
  std::vector<uint8_t> out(static_cast<size_t>(s.GetSize()));
  s.Seek(0, SeekOrigin::Beginning);
  if (!out.empty()) s.ReadBuffer(out.data(), static_cast<int32_t>(out.size()));
  return out;
}

// A stream with no size that gives its bytes in reads of a few odd sizes,
// as a pipe does.
class TrickleStream : public ByteStream {
 public:
  explicit TrickleStream(std::vector<uint8_t> data) : data_(std::move(data)) {}
  int64_t GetSize() override { return -1; }
  void SetSize(int32_t) override { throw StreamWriteError(); }
  int32_t Read(void* buffer, int32_t count) override {
    static constexpr int32_t kSteps[] = {1, 4093, 65536, 777, 200000};
    // The smallest of the request, the next step and the bytes left wins: a first request for
    // 524288 gives 1 byte, the second 4093. At the end the result is 0, which tells the caller to
    // stop. A negative count would become huge in the cast and must not be passed.
    const auto n = static_cast<int32_t>(
        std::min<size_t>({static_cast<size_t>(count), static_cast<size_t>(kSteps[reads_++ % 5]), data_.size() - at_}));
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(at_), n, static_cast<uint8_t*>(buffer));
    at_ += static_cast<size_t>(n);
    return n;
  }
  int32_t Write(const void*, int32_t) override { throw StreamWriteError(); }
  // Ignores the target and reports the current position, so asking where the stream stands works
  // but moving it does not.
  int32_t Seek(int32_t, SeekOrigin) override { return static_cast<int32_t>(at_); }

 private:
  std::vector<uint8_t> data_;
  size_t at_ = 0;
  int reads_ = 0;
};

// A container in memory holding `plain` at `level`.
inline MemoryStream MakeContainer(const std::vector<uint8_t>& plain, uint8_t level, const std::string& password = "") {
  // The result is a copy of the bytes, taken while the engine still points at the local stream.
  // This works because a write has stored everything before it returns. Empty content gives the
  // bare header.
  MemoryStream ms;
  TPLXStream s(&ms, true, password, level, 0);
  if (!plain.empty()) s.WriteBuffer(plain.data(), static_cast<int32_t>(plain.size()));
  return MemoryStream(ms.Data());
}

// The caller has to make sure that a full 16-byte record lies at the offset; nothing is checked
// here.
inline TPLXBlockRecord RecordAt(const MemoryStream& ms, uint32_t offset) {
  TPLXBlockRecord r;
  r.DecodeFrom(ms.Data().data() + offset);
  return r;
}

inline TPLXContainerHeader HeaderOf(const MemoryStream& ms) {
  TPLXContainerHeader h;
  h.DecodeFrom(ms.Data().data());
  return h;
}

}  // namespace partexa::testing_util

// Expects `stmt` to throw an exception of type `E` whose text is `text`.
#define EXPECT_THROW_TEXT(stmt, E, text)                      \
  do {                                                        \
    try {                                                     \
      stmt;                                                   \
      ADD_FAILURE() << "no exception from " #stmt;            \
    } catch (const E& e) {                                    \
      EXPECT_EQ(std::string(e.what()), std::string(text));    \
    }                                                         \
  } while (0)

// The same for a container error of the given kind (EPLXStreamError::Kind).
#define EXPECT_CONTAINER_ERROR(stmt, kind, text)                           \
  do {                                                                     \
    try {                                                                  \
      stmt;                                                                \
      ADD_FAILURE() << "no exception from " #stmt;                         \
    } catch (const EPLXStreamError& e) {                                   \
      EXPECT_EQ(std::string(e.what()), std::string(text));                 \
      EXPECT_EQ(e.GetKind(), EPLXStreamError::Kind::kind) << e.what();     \
    }                                                                      \
  } while (0)
