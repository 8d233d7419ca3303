// Block ciphers: the TCipher framework (password key setup, initial vector,
// chaining modes over runs of any length) and TCipher_Rijndael (AES with
// 128-bit blocks and 0 to 32-byte keys).
//
// How the container protects one buffer (every buffer is an independent
// message: a fresh object per buffer, encrypted or decrypted in place, the
// output has exactly the input's length):
//
//   #include "partexa/crypto/cipher.h"
//
//   {
//     // Nobody else references it, so it lives in its owner's scope.
//     partexa::crypto::TCipher_Rijndael cipher(password, nullptr);  // std::string of 8-bit bytes
//     cipher.EncryptBuffer(buffer, buffer, length);  // or cipher.DecryptBuffer(buffer, buffer, length)
//   }  // destroyed here: key schedule, vectors and the key hash's digest are wiped
//
// The constructor keys the cipher through InitKey (RIPEMD-128 digest of the
// password, default initial vector); the object starts in chainXor. With an
// empty password the object is not Ready and EncryptBuffer/DecryptBuffer
// raise ECipherException (FailureCode 3).
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "partexa/crypto/hash.h"
#include "partexa/crypto/protection.h"

namespace partexa::crypto {

enum TChainMode : uint8_t {
  chainXor = 0,   // C = E(P ^ F), F' = C ^ F; final part: stream of E(F)
  chainCBC = 1,   // cipher block chaining; final part as chainXor
  chainCFB8 = 2,  // cipher feedback, 8 bits per step
  chainOFB8 = 3,  // output feedback, 8 bits per step
  chainECB = 4,   // electronic code book; final part: stream of E(F)
  macXor = 5,     // authentication value only (left in ChainBlock)
  macCBC = 6,
  macCFB8 = 7,
};

class ECipherException : public std::runtime_error {
 public:
  ECipherException(const std::string& message, int32_t failureCode)
      : std::runtime_error(message), failureCode_(failureCode) {}
  int32_t FailureCode() const noexcept { return failureCode_; }

 private:
  int32_t failureCode_;
};

// The failure code of an operation on a cipher that has no key yet.
inline constexpr int32_t kErrorNotInitialized = 3;

class TCipher : public TProtection {
 public:
  // StateFlags bit set while a key is in place.
  static constexpr int kReadyFlag = 1;

  ~TCipher() override;
  const char* ClassName() const override { return "TCipher"; }

  // Class operations of the base: no block, no key, no schedule.
  static void QuerySizes(int32_t& blockSize, int32_t& maxKeySize, int32_t& scheduleSize);
  static const uint8_t* SelfTestBlock();

  // Protection hooks.
  void BeginAction(TProtectionAction action) override;
  void EndAction(TProtectionAction action) override;
  void ProcessChunk(void* buffer, int32_t size, TProtectionAction action) override;

  virtual void SetStateFlag(int bit, bool value);
  bool GetStateFlag(int bit) const { return (stateFlags_ >> bit) & 1u; }
  bool Ready() const { return GetStateFlag(kReadyFlag); }

  // Keys the cipher from the digest of `password` (KeyHash), then encrypts
  // that digest in place and resets the chain. `vector` (BlockSize bytes)
  // or null for the default initial vector E(all 0xFF).
  void InitKey(std::string_view password, const void* vector);
  // Keys the cipher from raw key bytes (the concrete cipher's work).
  virtual void Init(const void* key, int32_t keyLength, const void* vector);
  // The framing steps of every Init. StartKeySetup clamps keyLength into
  // 0..MaxKeySize.
  void StartKeySetup(int32_t& keyLength);
  virtual void FinishKeySetup(const void* vector);

  // One block in place (the concrete cipher).
  virtual void EncryptBlock(void* block);
  virtual void DecryptBlock(void* block);

  // Runs of any length in ChainMode; source and destination are the same
  // memory or do not overlap. ECipherException (3) when not Ready.
  void EncryptBuffer(const void* source, void* destination, int32_t length);
  void DecryptBuffer(const void* source, void* destination, int32_t length);

  // ChainBlock back to InitVector.
  virtual void ResetChain();
  // Not Ready; vectors, work block and key schedule overwritten.
  virtual void WipeState();

  // The hash of InitKey, made on first use.
  THash* KeyHash();
  const THashClass* KeyHashClass() const { return keyHashClass_; }
  // Takes effect for a key hash made after the call.
  void SetKeyHashClass(const THashClass* c) { keyHashClass_ = c; }

  TChainMode ChainMode() const { return chainMode_; }
  void SetChainMode(TChainMode mode) { chainMode_ = mode; }
  int32_t BlockSize() const { return blockSize_; }
  int32_t MaxKeySize() const { return maxKeySize_; }
  int32_t ScheduleSize() const { return scheduleSize_; }
  uint32_t StateFlags() const { return stateFlags_; }
  const uint8_t* InitVector() const { return initVector_.get(); }
  const uint8_t* ChainBlock() const { return chainBlock_.get(); }
  const uint8_t* WorkBlock() const { return workBlock_.get(); }
  const uint8_t* KeySchedule() const { return keySchedule_.get(); }

 protected:
  // A concrete cipher passes its QuerySizes and, at the end of its own
  // constructor, calls KeyFromPassword (virtual calls reach it only then).
  TCipher(TProtection* nextLink, int32_t blockSize, int32_t maxKeySize, int32_t scheduleSize);
  void KeyFromPassword(std::string_view password);

  uint8_t* MutableKeySchedule() { return keySchedule_.get(); }

  // Whole blocks of chainXor, `blocks` of BlockSize bytes, with the running
  // chain value `chain` (BlockSize bytes, updated). The defaults go through
  // EncryptBlock/DecryptBlock; a cipher may run them faster, same bytes.
  virtual void EncryptXorBlocks(const uint8_t* source, uint8_t* destination, int32_t blocks,
                                uint8_t* chain);
  virtual void DecryptXorBlocks(const uint8_t* source, uint8_t* destination, int32_t blocks,
                                uint8_t* chain);

 private:
  void CheckReady() const;
  void ChainStep(TProtectionAction action);
  void FinalPartAsStream(const uint8_t* source, uint8_t* destination, int32_t n);
  void OutputFeedback8(const uint8_t* source, uint8_t* destination, int32_t length);
  void MacFinalPart();
  void MacBuffer(const uint8_t* source, int32_t length);

  TChainMode chainMode_ = chainXor;
  Ref<THash> keyHash_;
  const THashClass* keyHashClass_ = nullptr;
  int32_t maxKeySize_ = 0;
  int32_t blockSize_ = 0;
  int32_t scheduleSize_ = 0;
  std::unique_ptr<uint8_t[]> workBlock_;
  std::unique_ptr<uint8_t[]> initVector_;
  std::unique_ptr<uint8_t[]> chainBlock_;
  std::unique_ptr<uint8_t[]> keySchedule_;
  uint32_t stateFlags_ = 0;
};

// AES (FIPS-197): 16-byte blocks; keys of 0 to 32 bytes run AES-128, -192
// or -256 on the key padded with zeros to 16, 24 or 32 bytes.
class TCipher_Rijndael : public TCipher {
 public:
  static constexpr int32_t kBlockSize = 16;
  static constexpr int32_t kMaxKeySize = 32;
  static constexpr int32_t kScheduleSize = 480;

  // Keyed from `password` when it is not empty.
  explicit TCipher_Rijndael(std::string_view password = {}, TProtection* nextLink = nullptr);
  const char* ClassName() const override { return "TCipher_Rijndael"; }

  static void QuerySizes(int32_t& blockSize, int32_t& maxKeySize, int32_t& scheduleSize);
  static const uint8_t* SelfTestBlock();

  void Init(const void* key, int32_t keyLength, const void* vector) override;
  void EncryptBlock(void* block) override;
  void DecryptBlock(void* block) override;

  // Number of rounds: 10, 12 or 14 (0 before the first Init).
  int32_t RoundCount() const { return roundCount_; }

 protected:
  void EncryptXorBlocks(const uint8_t* source, uint8_t* destination, int32_t blocks,
                        uint8_t* chain) override;
  void DecryptXorBlocks(const uint8_t* source, uint8_t* destination, int32_t blocks,
                        uint8_t* chain) override;

 private:
  int32_t roundCount_ = 0;
};

// True when the processor's AES instructions are present.
bool RijndaelHardwareAvailable() noexcept;
// Chooses the code path of every TCipher_Rijndael: the AES instructions when
// present (the default) or the table method. Both give the same bytes.
void RijndaelUseHardware(bool enable) noexcept;
bool RijndaelUsingHardware() noexcept;

}  // namespace partexa::crypto
