#include "partexa/recovery/sha256.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

#include "partexa/platform/file.h"
#include "partexa/recovery/header.h"

namespace partexa::recovery {

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
  State() : ctx(EVP_MD_CTX_new()) {
    if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256 unavailable");
  }
  ~State() { EVP_MD_CTX_free(ctx); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::Update(const void* data, std::size_t size) {
  if (size != 0) EVP_DigestUpdate(state_->ctx, data, size);
}

Digest Sha256::Final() {
  Digest d{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->ctx, d.data(), &length);
  EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr);
  return d;
}

Digest Sha256Of(const void* data, std::size_t size) {
  Sha256 h;
  h.Update(data, size);
  return h.Final();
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

std::array<uint8_t, 16> NewSetId() {
  std::array<uint8_t, 16> id{};
  if (RAND_bytes(id.data(), static_cast<int>(id.size())) != 1) throw std::runtime_error("no random source for a set identity");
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

}  // namespace partexa::recovery
