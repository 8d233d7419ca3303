/*
 * Implements the cipher-independent part of a block cipher: keying from a password, the chaining
 * modes and the hooks of the protection chain. A concrete cipher supplies Init and the block
 * functions; its Init is expected to run between StartKeySetup and FinishKeySetup, which sets
 * Ready. Buffer calls then carry chainBlock_ from one call to the next, with workBlock_ as
 * scratch, so an independent message needs ResetChain first. Objects hold this state without
 * locking, so one object serves one run of data at a time.
 */
#include "partexa/crypto/cipher.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "partexa/platform/memory.h"

namespace partexa::crypto {

namespace {

// A fill that stays in the program even when the memory is freed next.
void Fill(uint8_t* p, uint8_t value, int32_t n) noexcept {
  if (p == nullptr || n <= 0) return;
  std::memset(p, value, static_cast<size_t>(n));
  // The empty asm claims to read the memory behind p, so the compiler cannot drop the memset as a
  // dead store.
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

// Moves bytes 1..n-1 of f to 0..n-2 and stores `in` at n-1.
void ShiftIn(uint8_t* f, int32_t n, uint8_t in) {
  // The ranges overlap, hence memmove; n must be at least 1, which callers ensure by returning
  // early on a zero block size. For example, 1 2 3 4 with 9 shifted in becomes 2 3 4 9.
  std::memmove(f, f + 1, static_cast<size_t>(n - 1));
  f[n - 1] = in;
}

}  // namespace

TCipher::TCipher(TProtection* nextLink, int32_t blockSize, int32_t maxKeySize,
                 int32_t scheduleSize)
    : TProtection(nextLink),
      keyHashClass_(DefaultKeyHash()),
      maxKeySize_(std::max(maxKeySize, 0)),
      blockSize_(std::max(blockSize, 0)),
      scheduleSize_(std::max(scheduleSize, 0)) {
  workBlock_ = std::make_unique<uint8_t[]>(static_cast<size_t>(blockSize_));
  initVector_ = std::make_unique<uint8_t[]>(static_cast<size_t>(blockSize_));
  chainBlock_ = std::make_unique<uint8_t[]>(static_cast<size_t>(blockSize_));
  keySchedule_ = std::make_unique<uint8_t[]>(static_cast<size_t>(scheduleSize_));
  // The qualified name states what happens anyway: during construction no override of a derived
  // class can run. The buffers must exist by now, and this leaves the vectors at 0xFF and Ready
  // off.
  TCipher::WipeState();
}

void TCipher::KeyFromPassword(std::string_view password) {
  if (!password.empty()) InitKey(password, nullptr);
}

TCipher::~TCipher() {
  // Wiping comes before the resets because it needs the buffers still allocated. The derived part
  // is already gone here, so only this class's version can run.
  TCipher::WipeState();
  workBlock_.reset();
  initVector_.reset();
  chainBlock_.reset();
  keySchedule_.reset();
  keyHash_.Reset();
}

void TCipher::QuerySizes(int32_t& blockSize, int32_t& maxKeySize, int32_t& scheduleSize) {
  blockSize = 0;
  maxKeySize = 0;
  scheduleSize = 0;
}

const uint8_t* TCipher::SelfTestBlock() { return SharedTestBlock(); }

void TCipher::SetStateFlag(int bit, bool value) {
  // Shifting a 32-bit value by a negative count or by 32 and more is undefined, so such bits are
  // ignored.
  if (bit < 0 || bit > 31) return;
  if (value) {
    stateFlags_ |= 1u << bit;
  } else {
    stateFlags_ &= ~(1u << bit);
  }
}

THash* TCipher::KeyHash() {
  // The object is kept and reused by later InitKey calls, which is why a class set afterwards has
  // no effect on it.
  if (!keyHash_) {
    if (keyHashClass_ == nullptr) keyHashClass_ = DefaultKeyHash();
    keyHash_ = keyHashClass_->Create();
  }
  return keyHash_.Get();
}

void TCipher::InitKey(std::string_view password, const void* vector) {
  THash* h = KeyHash();
  h->Start();
  for (size_t done = 0; done < password.size();) {
    // Feed takes a 32-bit signed length, so a longer password goes in pieces of at most 2^30
    // bytes.
    const size_t n = std::min<size_t>(password.size() - done, 1u << 30);
    h->Feed(password.data() + done, static_cast<int32_t>(n));
    done += n;
  }
  h->Finish();
  // A digest longer than the cipher's largest key is cut. With RIPEMD-128 and Rijndael, min(16,
  // 32) gives a 16-byte key, hence AES-128.
  const int32_t n = std::min(h->DigestSize(), maxKeySize_);
  Init(h->DigestBytes(), n, vector);
  // The hash must not keep the key in the clear.
  EncryptBuffer(h->DigestBytes(), h->DigestBytes(), h->DigestSize());
  // Encrypting the digest moved the chain on; without this reset the first message would not start
  // from the initial vector.
  ResetChain();
}

void TCipher::Init(const void* /*key*/, int32_t /*keyLength*/, const void* /*vector*/) {}

void TCipher::StartKeySetup(int32_t& keyLength) {
  SetStateFlag(kReadyFlag, false);
  // Besides removing the old key, this leaves 0xFF in initVector_, which FinishKeySetup relies on
  // for the default vector.
  WipeState();
  // With a 32-byte maximum, 40 becomes 32 and -1 becomes 0. The constructor keeps maxKeySize_ from
  // being negative, so the bounds are in order.
  keyLength = std::clamp(keyLength, 0, maxKeySize_);
}

void TCipher::FinishKeySetup(const void* vector) {
  if (vector != nullptr) {
    std::memcpy(initVector_.get(), vector, static_cast<size_t>(blockSize_));
  } else {
    // Encrypts the 0xFF bytes left by WipeState, so the key schedule must be complete before this
    // call. EncryptBlock itself does not check Ready, which is still off.
    EncryptBlock(initVector_.get());
  }
  std::memcpy(chainBlock_.get(), initVector_.get(), static_cast<size_t>(blockSize_));
  SetStateFlag(kReadyFlag, true);
}

void TCipher::EncryptBlock(void* /*block*/) {}
void TCipher::DecryptBlock(void* /*block*/) {}

void TCipher::ResetChain() {
  const size_t b = static_cast<size_t>(blockSize_);
  if (std::memcmp(chainBlock_.get(), initVector_.get(), b) != 0) {
    // The chain value reached so far stays readable through WorkBlock until the next operation
    // overwrites it; nothing is copied if the chain is already at its start.
    std::memcpy(workBlock_.get(), chainBlock_.get(), b);
    std::memcpy(chainBlock_.get(), initVector_.get(), b);
  }
}

void TCipher::WipeState() {
  SetStateFlag(kReadyFlag, false);
  uint8_t* parts[3] = {initVector_.get(), chainBlock_.get(), workBlock_.get()};
  for (uint8_t value : {uint8_t{0xAA}, uint8_t{0x55}}) {
    for (uint8_t* p : parts) Fill(p, value, blockSize_);
    Fill(keySchedule_.get(), value, scheduleSize_);
  }
  // These 0xFF bytes are not just a last pass: they are the plain text of the default initial
  // vector.
  Fill(initVector_.get(), 0xFF, blockSize_);
  Fill(chainBlock_.get(), 0xFF, blockSize_);
  SecureWipe(workBlock_.get(), static_cast<size_t>(blockSize_));
  SecureWipe(keySchedule_.get(), static_cast<size_t>(scheduleSize_));
}

void TCipher::CheckReady() const {
  if (!Ready()) {
    throw ECipherException(
        std::string(ClassName()) + " is not initialized call Init() or InitKey() before.",
        kErrorNotInitialized);
  }
}

// Final part shorter than a block: out = in ^ E(F), F ^= E(F).
// OFB-8 is its own inverse: the key stream never depends on the data.
void TCipher::OutputFeedback8(const uint8_t* source, uint8_t* destination, int32_t length) {
  const int32_t b = blockSize_;
  uint8_t* f = chainBlock_.get();
  uint8_t* w = workBlock_.get();
  for (int32_t i = 0; i < length; ++i) {
    std::memcpy(w, f, static_cast<size_t>(b));
    EncryptBlock(w);
    destination[i] = source[i] ^ w[0];
    // The key stream byte is fed back, not the data byte as in CFB-8. Each data byte costs one
    // full block encryption.
    ShiftIn(f, b, w[0]);
  }
}

// Serves both directions, since E(F) depends only on the chain and XOR undoes itself; decryption
// therefore calls EncryptBlock too. With n = 5 and 16-byte blocks, five stream bytes touch the
// data, but all 16 are folded into F.
void TCipher::FinalPartAsStream(const uint8_t* source, uint8_t* destination, int32_t n) {
  uint8_t* f = chainBlock_.get();
  uint8_t* w = workBlock_.get();
  std::memcpy(w, f, static_cast<size_t>(blockSize_));
  EncryptBlock(w);
  XorBytes(source, w, n, destination);
  XorBytes(f, w, blockSize_, f);
}

// Final part of the authentication modes: F ^= E(F); the bytes do not enter.
void TCipher::MacFinalPart() {
  uint8_t* f = chainBlock_.get();
  uint8_t* w = workBlock_.get();
  std::memcpy(w, f, static_cast<size_t>(blockSize_));
  EncryptBlock(w);
  XorBytes(f, w, blockSize_, f);
}

void TCipher::EncryptXorBlocks(const uint8_t* source, uint8_t* destination, int32_t blocks,
                               uint8_t* chain) {
  const int32_t b = blockSize_;
  for (int32_t i = 0; i < blocks; ++i, source += b, destination += b) {
    XorBytes(source, chain, b, destination);
    EncryptBlock(destination);
    // Destination now holds C, so this yields the next chain value C ^ F. The plain text is no
    // longer needed, which lets source and destination be the same memory.
    XorBytes(destination, chain, b, chain);
  }
}

void TCipher::DecryptXorBlocks(const uint8_t* source, uint8_t* destination, int32_t blocks,
                               uint8_t* chain) {
  const int32_t b = blockSize_;
  uint8_t* w = workBlock_.get();
  for (int32_t i = 0; i < blocks; ++i, source += b, destination += b) {
    if (destination != source) std::memcpy(destination, source, static_cast<size_t>(b));
    // Must precede DecryptBlock, which overwrites the cipher text; the old chain is still needed
    // for the XOR after it, so the new one waits in the work block.
    XorBytes(destination, chain, b, w);  // the next chain value C ^ F
    DecryptBlock(destination);
    XorBytes(destination, chain, b, destination);
    std::memcpy(chain, w, static_cast<size_t>(b));
  }
}

void TCipher::EncryptBuffer(const void* source, void* destination, int32_t length) {
  CheckReady();
  const int32_t b = blockSize_;
  if (length <= 0 || b <= 0) return;
  const uint8_t* s = static_cast<const uint8_t*>(source);
  uint8_t* d = static_cast<uint8_t*>(destination);
  uint8_t* f = chainBlock_.get();
  uint8_t* w = workBlock_.get();
  // For 37 bytes and 16-byte blocks, blocks is 2 and rest is 5, so the tail starts at offset 32.
  // In the XOR, CBC and ECB modes a tail closes each call, so cutting data elsewhere than at block
  // boundaries changes the result, and decryption must use the same cuts.
  const int32_t blocks = length / b;
  const int32_t rest = length % b;

  switch (chainMode_) {
    case chainXor:
      EncryptXorBlocks(s, d, blocks, f);
      if (rest > 0) FinalPartAsStream(s + blocks * b, d + blocks * b, rest);
      break;
    case chainCBC:
      for (int32_t i = 0; i < blocks; ++i, s += b, d += b) {
        XorBytes(s, f, b, d);
        EncryptBlock(d);
        std::memcpy(f, d, static_cast<size_t>(b));
      }
      // The loop has already advanced s and d to the tail, unlike the XOR case, which computes the
      // offset.
      if (rest > 0) FinalPartAsStream(s, d, rest);
      break;
    case chainCFB8:
      for (int32_t i = 0; i < length; ++i) {
        std::memcpy(w, f, static_cast<size_t>(b));
        EncryptBlock(w);
        const uint8_t c = s[i] ^ w[0];
        ShiftIn(f, b, c);
        d[i] = c;
      }
      break;
    case chainOFB8:
      OutputFeedback8(s, d, length);
      break;
    case chainECB:
      if (d != s) std::memmove(d, s, static_cast<size_t>(length));
      for (int32_t i = 0; i < blocks; ++i, d += b) EncryptBlock(d);
      if (rest > 0) FinalPartAsStream(d, d, rest);
      break;
    case macXor:
    case macCBC:
    case macCFB8:
      MacBuffer(s, length);
      break;
  }
}

void TCipher::DecryptBuffer(const void* source, void* destination, int32_t length) {
  CheckReady();
  const int32_t b = blockSize_;
  if (length <= 0 || b <= 0) return;
  const uint8_t* s = static_cast<const uint8_t*>(source);
  uint8_t* d = static_cast<uint8_t*>(destination);
  uint8_t* f = chainBlock_.get();
  uint8_t* w = workBlock_.get();
  const int32_t blocks = length / b;
  const int32_t rest = length % b;

  switch (chainMode_) {
    case chainXor:
      if (d != s) std::memmove(d, s, static_cast<size_t>(length));
      DecryptXorBlocks(d, d, blocks, f);
      if (rest > 0) FinalPartAsStream(d + blocks * b, d + blocks * b, rest);
      break;
    case chainCBC:
      if (d != s) std::memmove(d, s, static_cast<size_t>(length));
      for (int32_t i = 0; i < blocks; ++i, d += b) {
        // Saves the cipher text before it is decrypted in place, because it becomes the next chain
        // value.
        std::memcpy(w, d, static_cast<size_t>(b));
        DecryptBlock(d);
        XorBytes(d, f, b, d);
        std::memcpy(f, w, static_cast<size_t>(b));
      }
      if (rest > 0) FinalPartAsStream(d, d, rest);
      break;
    case chainCFB8:
      for (int32_t i = 0; i < length; ++i) {
        std::memcpy(w, f, static_cast<size_t>(b));
        EncryptBlock(w);
        // Reads the cipher byte before writing d[i], which may be the same byte; the register
        // takes cipher text in both directions.
        const uint8_t c = s[i];
        d[i] = c ^ w[0];
        ShiftIn(f, b, c);
      }
      break;
    case chainOFB8:
      OutputFeedback8(s, d, length);
      break;
    case chainECB:
      if (d != s) std::memmove(d, s, static_cast<size_t>(length));
      for (int32_t i = 0; i < blocks; ++i, d += b) DecryptBlock(d);
      if (rest > 0) FinalPartAsStream(d, d, rest);
      break;
    case macXor:
    case macCBC:
    case macCFB8:
      MacBuffer(s, length);
      break;
  }
}

// The authentication modes: the same in both directions; only ChainBlock
// changes.
void TCipher::MacBuffer(const uint8_t* s, int32_t length) {
  const int32_t b = blockSize_;
  uint8_t* f = chainBlock_.get();
  uint8_t* w = workBlock_.get();
  const int32_t blocks = length / b;
  const int32_t rest = length % b;
  switch (chainMode_) {
    case macXor:
      for (int32_t i = 0; i < blocks; ++i, s += b) {
        XorBytes(s, f, b, w);
        EncryptBlock(w);
        // Computes F = F ^ E(P ^ F) through the work block, since the old F is still needed after
        // the encryption.
        XorBytes(f, w, b, f);
      }
      if (rest > 0) MacFinalPart();
      break;
    case macCBC:
      for (int32_t i = 0; i < blocks; ++i, s += b) {
        // Here the old F is not needed again, so F = E(P ^ F) is built directly in the chain
        // block.
        XorBytes(s, f, b, f);
        EncryptBlock(f);
      }
      if (rest > 0) MacFinalPart();
      break;
    case macCFB8:
      for (int32_t i = 0; i < length; ++i) {
        std::memcpy(w, f, static_cast<size_t>(b));
        EncryptBlock(w);
        // Only the register receives the cipher byte; the caller's destination is not written.
        ShiftIn(f, b, s[i] ^ w[0]);
      }
      break;
    default:
      break;
  }
}

// --- Protection hooks ----------------------------------------------------------

void TCipher::ChainStep(TProtectionAction action) {
  // The chain is left alone, so successive calculations continue from the value reached before
  // unless the caller resets it.
  if (action == actCalculate) return;
  if (action == actWipe) {
    // A wipe starts from these clock-seeded bytes instead of the initial vector, and EndAction
    // replaces them again.
    SeededFill(ClockSeed(), chainBlock_.get(), blockSize_);
  } else {
    ResetChain();
  }
}

void TCipher::BeginAction(TProtectionAction action) {
  // Throws before the chain or any linked protection is touched.
  CheckReady();
  ChainStep(action);
  TProtection::BeginAction(action);
}

void TCipher::EndAction(TProtectionAction action) {
  TProtection::EndAction(action);
  ChainStep(action);
}

void TCipher::ProcessChunk(void* buffer, int32_t size, TProtectionAction action) {
  // Decoding must undo the steps in reverse. If A links to B, encoding runs B and then A, so
  // decoding runs A and then B. A disabled action skips only this cipher; the linked protections
  // still get the data.
  if (action == actDecode) {
    if (ActionEnabled(actDecode)) DecryptBuffer(buffer, buffer, size);
    TProtection::ProcessChunk(buffer, size, action);
  } else {
    TProtection::ProcessChunk(buffer, size, action);
    if (ActionEnabled(action)) EncryptBuffer(buffer, buffer, size);
  }
}

}  // namespace partexa::crypto
