#include "partexa/recovery/sha256.h"

// Declarations only: the library itself is loaded at the first use.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "partexa/platform/cancel.h"
#include "partexa/platform/file.h"
#include "partexa/platform/memory.h"
#include "partexa/platform/worker.h"
#include "partexa/platform/shared_library.h"
#include "partexa/recovery/header.h"

namespace partexa::recovery {

namespace {

// The few functions of libcrypto used here, taken when the first digest or
// set identity is asked for (LibraryError naming the library and its
// package when it cannot be loaded).
struct Libcrypto {
  SharedLibrary library{PARTEXA_LIBCRYPTO_SONAME, "SHA-256 digests", PARTEXA_LIBCRYPTO_PACKAGE};
  decltype(&EVP_MD_CTX_new) MdCtxNew = library.Function<decltype(&EVP_MD_CTX_new)>("EVP_MD_CTX_new");
  decltype(&EVP_MD_CTX_free) MdCtxFree = library.Function<decltype(&EVP_MD_CTX_free)>("EVP_MD_CTX_free");
  decltype(&EVP_DigestInit_ex) DigestInit = library.Function<decltype(&EVP_DigestInit_ex)>("EVP_DigestInit_ex");
  decltype(&EVP_DigestUpdate) DigestUpdate = library.Function<decltype(&EVP_DigestUpdate)>("EVP_DigestUpdate");
  decltype(&EVP_DigestFinal_ex) DigestFinal = library.Function<decltype(&EVP_DigestFinal_ex)>("EVP_DigestFinal_ex");
  decltype(&RAND_bytes) RandBytes = library.Function<decltype(&RAND_bytes)>("RAND_bytes");
  // Fetched once: a digest started from the library's static table looks
  // its implementation up again at every start, and a set's check starts
  // thousands of small digests.
  const EVP_MD* Sha256Md = Fetch("SHA256");

  const EVP_MD* Fetch(const char* name) const {
    const auto fetch = library.Function<decltype(&EVP_MD_fetch)>("EVP_MD_fetch");
    const EVP_MD* md = fetch(nullptr, name, nullptr);
    if (md == nullptr) throw std::runtime_error(std::string(name) + " unavailable in " + library.Soname());
    return md;  // kept for the life of the process
  }
};

// Loaded once; a failed load is tried again at the next use.
const Libcrypto& Crypto() {
  static const Libcrypto crypto;
  return crypto;
}

// One digest of the library's in its own context, started again after each
// result.
class EvpDigest {
 public:
  EvpDigest(const EVP_MD* md, const char* unavailable) : crypto_(Crypto()), md_(md), ctx_(crypto_.MdCtxNew()) {
    if (!ctx_ || crypto_.DigestInit(ctx_, md_, nullptr) != 1) {
      crypto_.MdCtxFree(ctx_);
      throw std::runtime_error(unavailable);
    }
  }
  ~EvpDigest() { crypto_.MdCtxFree(ctx_); }
  EvpDigest(const EvpDigest&) = delete;
  EvpDigest& operator=(const EvpDigest&) = delete;

  void Update(const void* data, std::size_t size) {
    if (size == 0) return;
    Restart();
    crypto_.DigestUpdate(ctx_, data, size);
  }
  // Writes the digest (the size of the digest's kind) to out.
  void Final(uint8_t* out) {
    Restart();
    unsigned int length = 0;
    crypto_.DigestFinal(ctx_, out, &length);
    finished_ = true;
  }

 private:
  // Started again after a result only when it is used again: most digests
  // give one result and go.
  void Restart() {
    if (!finished_) return;
    if (crypto_.DigestInit(ctx_, md_, nullptr) != 1) throw std::runtime_error("digest unavailable");
    finished_ = false;
  }

  const Libcrypto& crypto_;
  const EVP_MD* md_;
  EVP_MD_CTX* ctx_;
  bool finished_ = false;
};

}  // namespace

struct Sha256::State : EvpDigest {
  State() : EvpDigest(Crypto().Sha256Md, "SHA-256 unavailable") {}
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::Update(const void* data, std::size_t size) { state_->Update(data, size); }

Digest Sha256::Final() {
  Digest d{};
  state_->Final(d.data());
  return d;
}

Digest Sha256Of(const void* data, std::size_t size) {
  // One context for each thread, started again for each digest (what the
  // last one hashed does not stay in it: the library clears its block
  // buffer at each result).
  thread_local EvpDigest state(Crypto().Sha256Md, "SHA-256 unavailable");
  Digest d{};
  state.Update(data, size);
  state.Final(d.data());
  return d;
}

Digest Sha256OfFile(const std::string& path) {
  FileStream in(path, fmOpenRead | fmShareDenyWrite);
  std::vector<uint8_t> buffer(1 << 20);
  Sha256 h;
  for (;;) {
    const int32_t got = in.Read(buffer.data(), static_cast<int32_t>(buffer.size()));
    if (got <= 0) break;
    h.Update(buffer.data(), static_cast<std::size_t>(got));
  }
  return h.Final();
}

ChunkedSha256::ChunkedSha256(unsigned threads) : threads_(threads) {}

namespace {

// A chunk handed to a hashing thread, wiped when it goes when it is secret.
struct ChunkBytes {
  std::vector<uint8_t> bytes;
  bool secret = false;
  ~ChunkBytes() {
    if (secret) SecureWipeBuffer(bytes);
  }
};

}  // namespace

ChunkedSha256::~ChunkedSha256() {
  pool_.reset();  // the chunks not hashed yet go (wiped) before the open one
  if (secret_) SecureWipeBuffer(open_);
}

void ChunkedSha256::Update(const void* data, std::size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const std::size_t take = std::min(size, kDigestChunk - open_.size());
    Reserve(open_.size() + take);
    open_.insert(open_.end(), p, p + take);
    p += take;
    size -= take;
    if (open_.size() == kDigestChunk) HandOff();
  }
}

// Grows the open chunk to hold `wanted` bytes, by doubling up to a chunk;
// the bytes of a secret digest never stay behind in a buffer let go.
void ChunkedSha256::Reserve(std::size_t wanted) {
  if (wanted <= open_.capacity()) return;
  std::vector<uint8_t> larger;
  larger.reserve(std::min(kDigestChunk, std::max({wanted, 2 * open_.capacity(), std::size_t{64} << 10})));
  larger.assign(open_.begin(), open_.end());
  if (secret_) SecureWipeBuffer(open_);
  open_ = std::move(larger);
}

void ChunkedSha256::HandOff() {
  chunks_.emplace_back();
  if (!pool_ && threads_ > 1 && open_.size() == kDigestChunk) pool_ = std::make_unique<WorkerPool>(threads_);
  if (!pool_) {
    chunks_.back() = Sha256Of(open_.data(), open_.size());
    if (secret_) SecureWipeBuffer(open_);
    open_.clear();
    return;
  }
  // A bounded number of chunks in memory: a fast writer waits for the hashing.
  if (inFlight_ >= 2 * pool_->Size()) {
    pool_->Wait();
    inFlight_ = 0;
  }
  // The digests' vector may grow meanwhile: the job fills its own slot.
  auto slot = std::make_shared<Digest>();
  auto bytes = std::make_shared<ChunkBytes>();
  bytes->bytes = std::move(open_);
  bytes->secret = secret_;
  open_ = std::vector<uint8_t>();
  open_.reserve(kDigestChunk);
  const std::size_t index = chunks_.size() - 1;
  pending_.push_back({index, slot});
  pool_->Post([slot, bytes] { *slot = Sha256Of(bytes->bytes.data(), bytes->bytes.size()); });
  ++inFlight_;
}

Digest ChunkedSha256::Final() {
  if (!open_.empty()) HandOff();
  if (pool_) pool_->Wait();
  for (const auto& [index, slot] : pending_) chunks_[index] = *slot;
  pending_.clear();
  return Sha256Of(chunks_.data(), chunks_.size() * sizeof(Digest));
}

Digest ChunkedSha256OfFile(const std::string& path, unsigned threads, const CancelToken* cancel) {
  int64_t size = 0;
  {
    FileStream probe(path, fmOpenRead | fmShareDenyWrite);
    size = probe.GetSize();
  }
  const auto count = static_cast<std::size_t>((size + static_cast<int64_t>(kDigestChunk) - 1) /
                                              static_cast<int64_t>(kDigestChunk));
  std::vector<Digest> chunks(count);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  auto work = [&] {
    FileStream in(path, fmOpenRead | fmShareDenyWrite);
    std::vector<uint8_t> buffer(kDigestChunk);
    for (std::size_t c; !stop.load(std::memory_order_relaxed) && (c = next++) < count;) {
      if (cancel && cancel->Cancelled()) {
        stop = true;
        throw OperationCancelled();
      }
      const int64_t at = static_cast<int64_t>(c * kDigestChunk);
      const auto want = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(kDigestChunk), size - at));
      in.Seek64(at, SeekOrigin::Beginning);
      if (in.Read(buffer.data(), want) != want) {
        stop = true;
        throw FileError(path, EIO, "read failed");
      }
      chunks[c] = Sha256Of(buffer.data(), static_cast<std::size_t>(want));
    }
  };
  threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(std::max<std::size_t>(count, 1))));
  if (threads == 1) {
    work();
  } else {
    WorkerPool pool(threads);
    for (unsigned t = 0; t < pool.Size(); ++t) pool.Post(work);
    pool.Wait();
  }
  return Sha256Of(chunks.data(), chunks.size() * sizeof(Digest));
}

std::array<uint8_t, 16> NewSetId() {
  std::array<uint8_t, 16> id{};
  if (Crypto().RandBytes(id.data(), static_cast<int>(id.size())) != 1) throw std::runtime_error("no random source for a set identity");
  return id;
}

std::string ToHex(const Digest& d) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(64);
  for (uint8_t b : d) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

std::optional<Digest> DigestFromHex(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Digest d{};
  for (std::size_t i = 0; i < 32; ++i) {
    const int hi = value(hex[2 * i]), lo = value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    d[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return d;
}

// MD5 through the same library, fetched at the first use.
struct Md5::State : EvpDigest {
  State() : EvpDigest(Md(), "MD5 unavailable") {}
  static const EVP_MD* Md() {
    static const EVP_MD* md = Crypto().Fetch("MD5");
    return md;
  }
};

Md5::Md5() : state_(std::make_unique<State>()) {}
Md5::~Md5() = default;
Md5::Md5(Md5&&) noexcept = default;
Md5& Md5::operator=(Md5&&) noexcept = default;

void Md5::Update(const void* data, std::size_t size) { state_->Update(data, size); }

std::array<uint8_t, 16> Md5::Final() {
  std::array<uint8_t, 16> d{};
  state_->Final(d.data());
  return d;
}

}  // namespace partexa::recovery
