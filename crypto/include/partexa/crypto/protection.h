// Protection base: the reference-counted root of every cipher and hash
// object, the protection chain (NextLink), the whole-data entry points
// (buffer, stream, file, string) and the small shared helpers.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace partexa {
class ByteStream;
}

namespace partexa::crypto {

// What a protection does with the data it is given.
enum TProtectionAction : uint8_t {
  actEncode = 0,     // protect reversibly
  actDecode = 1,     // undo actEncode
  actOneWay = 2,     // transform irreversibly
  actCalculate = 3,  // only run the data through (a hash digests it)
  actWipe = 4,       // destroy the data
};

// An 8-bit set over the action codes.
using TProtectionActions = uint8_t;
constexpr TProtectionActions ActionBit(TProtectionAction a) {
  return static_cast<TProtectionActions>(1u << a);
}
inline constexpr TProtectionActions kAllActions = 0x1F;

// Text forms understood by ProcessString.
enum class TTextEncoding : uint8_t {
  Copy = 0,       // the bytes as they are
  HexUpper = 1,   // two hexadecimal digits per byte, "0123456789ABCDEF"
  HexLower = 2,   // the same with "0123456789abcdef"
  Mime64 = 3,     // MIME Base64, lines of 76 characters separated by CR LF
  UU = 4,         // uuencoded lines of at most 45 bytes, LF separated
  XX = 5,         // xxencoded lines, same layout with the XX alphabet
};

// Failures of the protection family (cycles in a chain, malformed text).
class EProtection : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kCircularProtectionMessage =
    "Circular Protection detected, Protection Object is invalid.";

class TProtection;

// A counted reference to a protection object (or to a class derived from
// it). Copying takes a reference, destruction drops it; the object destroys
// itself when its last reference goes.
template <class T>
class Ref {
 public:
  Ref() noexcept = default;
  Ref(std::nullptr_t) noexcept {}
  explicit Ref(T* p) noexcept : p_(p) {
    if (p_) p_->AddRef();
  }
  Ref(const Ref& o) noexcept : Ref(o.p_) {}
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
  Ref(const Ref<U>& o) noexcept : Ref(o.Get()) {}
  ~Ref() { Reset(); }
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  void Reset() noexcept {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  T* Get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  friend bool operator==(const Ref& a, const Ref& b) { return a.p_ == b.p_; }

 private:
  T* p_ = nullptr;
};

// Creates an object on the heap and hands back the first counted reference.
template <class T, class... Args>
Ref<T> MakeRef(Args&&... args) {
  return Ref<T>(new T(std::forward<Args>(args)...));
}

class TProtection {
 public:
  // The object starts with no counted references. An object that nobody
  // references may simply live on the stack or in its owner and be
  // destroyed by it; an object handed to others through Ref must come from
  // MakeRef, because the last Release destroys it.
  explicit TProtection(TProtection* nextLink = nullptr);
  virtual ~TProtection();
  TProtection(const TProtection&) = delete;
  TProtection& operator=(const TProtection&) = delete;

  virtual const char* ClassName() const { return "TProtection"; }

  // Counted references.
  void AddRef() noexcept { ++refCount_; }
  void Release() noexcept;
  int32_t RefCount() const noexcept { return refCount_; }

  // The next protection of the chain (may be null). Writing a link whose
  // chain leads back to this object raises EProtection and keeps the old one.
  TProtection* NextLink() const noexcept { return next_.Get(); }
  void SetNextLink(TProtection* value);

  TProtectionActions EnabledActions() const noexcept { return enabled_; }
  void SetEnabledActions(TProtectionActions a) noexcept { enabled_ = a & kAllActions; }
  bool ActionEnabled(TProtectionAction a) const noexcept { return (enabled_ & ActionBit(a)) != 0; }

  // Slots 0-2: the hooks; the base passes the call on to NextLink.
  virtual void BeginAction(TProtectionAction action);
  virtual void EndAction(TProtectionAction action);
  virtual void ProcessChunk(void* buffer, int32_t size, TProtectionAction action);

  // Slot 3: runs `size` bytes of `source` (all of it from position 0 when
  // size < 0) through the chain in chunks of at most 4096 bytes and, unless
  // the action is actCalculate, writes them to `destination` (the source
  // itself when null). Read and write positions are kept apart, so one
  // stream can be processed in place. EndAction also runs after a failure.
  virtual void ProcessStream(ByteStream* source, ByteStream* destination, TProtectionAction action,
                             int64_t size);
  // Slot 4: processes a whole file, in place when the destination is blank
  // (and the action is not actCalculate) or names the same file.
  virtual void ProcessFile(const std::string& sourceName, const std::string& destName,
                           TProtectionAction action);
  // Slot 5: processes a text. actDecode reads `text` in `encoding` and gives
  // the raw bytes; other actions take the raw bytes and give `encoding`.
  virtual std::string ProcessString(std::string_view text, TProtectionAction action,
                                    TTextEncoding encoding);
  // Slot 6: BeginAction, ProcessChunk, EndAction (also on failure); returns size.
  virtual int32_t ProcessBuffer(void* buffer, int32_t size, TProtectionAction action);

 private:
  int32_t refCount_ = 0;
  Ref<TProtection> next_;
  TProtectionActions enabled_ = kAllActions;
};

// destination[i] = a[i] ^ b[i] for i < count; destination may be a or b.
void XorBytes(const void* a, const void* b, int32_t count, void* destination) noexcept;

// A seed from the time of day (UTC, milliseconds) and the high-resolution counter.
uint32_t ClockSeed() noexcept;

// Overwrites `length` bytes with generator output mixed with their old
// contents; returns the updated seed (unchanged for a null buffer or
// length <= 0).
uint32_t SeededFill(uint32_t seed, void* buffer, int32_t length) noexcept;

// The shared 32-byte self-test input of the family.
const uint8_t* SharedTestBlock() noexcept;
inline constexpr int32_t kSharedTestBlockSize = 32;

// The text forms behind ProcessString (also usable on their own).
// Decoding raises EProtection on malformed text.
std::string EncodeText(std::string_view bytes, TTextEncoding encoding);
std::string DecodeText(std::string_view text, TTextEncoding encoding);

}  // namespace partexa::crypto
