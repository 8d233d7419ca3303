// SHA-256 digests of pieces and files, streamed, and the digest of a
// source in chunks, which several cores make at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace partexa {
class CancelToken;
class WorkerPool;
}  // namespace partexa

namespace partexa::recovery {

using Digest = std::array<uint8_t, 32>;

// An incremental SHA-256 (the library uses the CPU's SHA instructions).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const void* data, std::size_t size);
  // The digest of everything given so far; the object starts again afterwards.
  Digest Final();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

Digest Sha256Of(const void* data, std::size_t size);

// The digest of a whole file; FileError when it cannot be read.
Digest Sha256OfFile(const std::string& path);

// The digest of a source in chunks (what a version 2 recovery header
// records for a packed set): the SHA-256 of the SHA-256 digests of the
// source's consecutive kDigestChunk-byte chunks, in order, the last chunk
// shorter; a source of no bytes has no chunks (the SHA-256 of nothing). One
// SHA-256 of the whole is one core's work from end to end; the chunks are
// hashed on as many cores as there are.
inline constexpr std::size_t kDigestChunk = std::size_t{4} << 20;

class ChunkedSha256 {
 public:
  // Full chunks are hashed on `threads` threads of its own (1: on the
  // caller's, as Update is called), started when the first chunk is full:
  // a digest of less than a chunk costs no thread and no chunk of memory.
  explicit ChunkedSha256(unsigned threads);
  ~ChunkedSha256();
  ChunkedSha256(const ChunkedSha256&) = delete;
  ChunkedSha256& operator=(const ChunkedSha256&) = delete;

  void Update(const void* data, std::size_t size);
  // The digest of everything given; the object is done afterwards.
  Digest Final();
  // The bytes given are secret (a protected container's plain bytes): every
  // copy of them is wiped once hashed or dropped. Before the first Update.
  void SetSecret(bool secret) { secret_ = secret; }

 private:
  void HandOff();
  void Reserve(std::size_t wanted);
  unsigned threads_;
  bool secret_ = false;
  std::vector<Digest> chunks_;
  std::vector<uint8_t> open_;  // the chunk being filled
  std::vector<std::pair<std::size_t, std::shared_ptr<Digest>>> pending_;  // chunks being hashed
  std::size_t inFlight_ = 0;  // chunks handed off since the last wait
  std::unique_ptr<WorkerPool> pool_;  // last: stopped before what its jobs use
};

// The chunked digest of a whole file, read and hashed on `threads` threads.
// FileError when it cannot be read; OperationCancelled when `cancel` (may be
// null) is cancelled, checked at every chunk.
Digest ChunkedSha256OfFile(const std::string& path, unsigned threads, const CancelToken* cancel = nullptr);

// An incremental MD5, for the checksum files other tools leave beside the
// sets they make (nothing Partexa writes uses it).
class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(Md5&&) noexcept;
  Md5& operator=(Md5&&) noexcept;
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  void Update(const void* data, std::size_t size);
  std::array<uint8_t, 16> Final();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// 64 lower-case hexadecimal digits, and back (either case; nullopt otherwise).
std::string ToHex(const Digest& d);
std::optional<Digest> DigestFromHex(std::string_view hex);

}  // namespace partexa::recovery
