// Hashes: the THash base, MD4 and RIPEMD-128.
//
// Each use of a hash object is Start, any number of Feed calls, Finish, then
// reads of DigestBytes (DigestSize bytes). The byte counter is 32 bits wide:
// digests are the standard ones for every message below 2^29 bytes; beyond,
// the length field carries the low 32 bits of the bit count.
#pragma once

#include <cstdint>

#include "partexa/crypto/protection.h"

namespace partexa::crypto {

class THash;

// A hash class: its name and a way to make objects of it.
struct THashClass {
  const char* Name;
  Ref<THash> (*Create)();
};

class THash : public TProtection {
 public:
  explicit THash(TProtection* nextLink = nullptr) : TProtection(nextLink) {}
  const char* ClassName() const override { return "THash"; }
  static const THashClass& Class();

  // Protection hooks: a hash digests (actCalculate) or derives key streams
  // from its running digest (the other actions).
  void BeginAction(TProtectionAction action) override;
  void EndAction(TProtectionAction action) override;
  void ProcessChunk(void* buffer, int32_t size, TProtectionAction action) override;

  // The digest of the shared test block under this class's algorithm.
  virtual const uint8_t* ExpectedDigest() const;
  virtual void Start() {}
  virtual void Feed(const void* /*data*/, int32_t /*length*/) {}
  virtual void Finish() {}
  // The digest; writable, DigestSize bytes (none in the base class).
  virtual uint8_t* DigestBytes() { return nullptr; }
  virtual int32_t DigestSize() const { return 0; }
};

// MD4 (RFC 1320) and the shared machinery of the family.
class THash_MD4 : public THash {
 public:
  static constexpr int32_t kDigestSize = 16;
  static constexpr int32_t kBlockLength = 64;

  explicit THash_MD4(TProtection* nextLink = nullptr);
  // Zeroes the digest (and the block buffer) before the object goes.
  ~THash_MD4() override;
  const char* ClassName() const override { return "THash_MD4"; }
  static const THashClass& Class();

  const uint8_t* ExpectedDigest() const override;
  void Start() override;
  void Feed(const void* data, int32_t length) override;
  void Finish() override;
  // The chaining words, each little-endian (as RFC 1320 and RIPEMD-128 give
  // the digest). Writing here changes the state the next block starts from.
  uint8_t* DigestBytes() override { return chainBytes_; }
  int32_t DigestSize() const override { return kDigestSize; }

  uint32_t ByteCount() const { return byteCount_; }

 protected:
  // Folds one 64-byte block into the chaining words.
  virtual void CompressBlock(const uint8_t* block);
  // The chaining words as numbers, read from and written to their
  // little-endian bytes.
  void LoadChain(uint32_t h[4]) const;
  void StoreChain(const uint32_t h[4]);

 private:
  uint32_t byteCount_ = 0;
  uint8_t blockBuffer_[kBlockLength] = {};
  uint8_t chainBytes_[kDigestSize] = {};
};

// RIPEMD-128: the MD4 machinery with its own compression function.
class THash_RipeMD128 : public THash_MD4 {
 public:
  explicit THash_RipeMD128(TProtection* nextLink = nullptr) : THash_MD4(nextLink) {}
  const char* ClassName() const override { return "THash_RipeMD128"; }
  static const THashClass& Class();
  const uint8_t* ExpectedDigest() const override;

 protected:
  void CompressBlock(const uint8_t* block) override;
};

// The hash class ciphers use for their key setup: THash_RipeMD128.
const THashClass* DefaultKeyHash();

}  // namespace partexa::crypto
