// SHA-256 digests of pieces and files, streamed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
