/*
 * Links protection objects into a reference-counted chain without cycles and runs buffers,
 * streams, files and strings through it. The file and string entry points lead to ProcessStream,
 * which, like ProcessBuffer, brackets its ProcessChunk calls with BeginAction and EndAction. The
 * base versions of these three only forward to the next link, so a derived class sets the order
 * within the chain by where it places the inherited call. The free helpers supply XOR, seeding and
 * a fixed test block.
 */
#include "partexa/crypto/protection.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "partexa/platform/file.h"
#include "partexa/platform/memory.h"
#include "partexa/platform/stream.h"

namespace partexa::crypto {

namespace {

// A multiple of the 16-byte digests, so full chunks split evenly into hash steps. A size such as
// 4100 would leave a 4-byte piece in each chunk and change the output of longer streams.
constexpr int32_t kChunkSize = 4096;

// Runs EndAction when a scope is left, also by an exception. A failure of
// EndAction during unwinding must not replace the first one.
class EndActionGuard {
 public:
  EndActionGuard(TProtection& p, TProtectionAction a) : p_(p), a_(a) {}
  // Destructors are noexcept by default, so without noexcept(false) an exception from EndAction
  // would end the program.
  ~EndActionGuard() noexcept(false) {
    if (std::uncaught_exceptions() > pending_) {
      try {
        p_.EndAction(a_);
      } catch (...) {
      }
    } else {
      p_.EndAction(a_);
    }
  }

 private:
  TProtection& p_;
  TProtectionAction a_;
  // The count at construction is the baseline. A guard created while another exception is already
  // unwinding can thus still tell a normal exit from a new failure.
  int pending_ = std::uncaught_exceptions();
};

// Same file: the same name, or both exist and are one inode.
bool SameFile(const std::string& a, const std::string& b) {
  // Equal names match even if the file does not exist. Otherwise stat follows links, so two paths
  // to one inode match as well, and a path that cannot be examined counts as different.
  if (a == b) return true;
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool IsBlank(const std::string& s) {
  // An empty string is blank too, because all_of is true for an empty range.
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t'; });
}

}  // namespace

// --- TProtection -------------------------------------------------------------

TProtection::TProtection(TProtection* nextLink) { SetNextLink(nextLink); }

TProtection::~TProtection() { next_.Reset(); }

void TProtection::Release() noexcept {
  // Deletes the object itself, so a counted instance has to live on the heap and must not be
  // touched after its last release.
  if (--refCount_ == 0) delete this;
}

void TProtection::SetNextLink(TProtection* value) {
  if (value == next_.Get()) return;
  // Walks the new chain before anything is assigned, so a rejected link leaves the old one in
  // place. Linking an object to itself is caught at the first step, and null simply ends the
  // chain.
  for (TProtection* p = value; p != nullptr; p = p->NextLink()) {
    if (p == this) throw EProtection(kCircularProtectionMessage);
  }
  next_ = Ref<TProtection>(value);
}

void TProtection::BeginAction(TProtectionAction action) {
  if (TProtection* n = NextLink()) n->BeginAction(action);
}

void TProtection::EndAction(TProtectionAction action) {
  if (TProtection* n = NextLink()) n->EndAction(action);
}

void TProtection::ProcessChunk(void* buffer, int32_t size, TProtectionAction action) {
  if (TProtection* n = NextLink()) n->ProcessChunk(buffer, size, action);
}

int32_t TProtection::ProcessBuffer(void* buffer, int32_t size, TProtectionAction action) {
  BeginAction(action);
  // Created after BeginAction, so EndAction does not run if BeginAction throws.
  EndActionGuard end(*this, action);
  ProcessChunk(buffer, size, action);
  return size;
}

// A negative size means the whole source from position 0; otherwise processing starts at the
// current position. Without a destination the source is overwritten in place.
void TProtection::ProcessStream(ByteStream* source, ByteStream* destination,
                                TProtectionAction action, int64_t size) {
  if (source == nullptr) return;
  if (destination == nullptr) destination = source;
  int64_t readPos;
  if (size < 0) {
    readPos = 0;
    size = source->GetSize();
  } else {
    readPos = source->Position();
  }
  // Reading and writing keep separate positions, because on a shared stream each read moves the
  // one real position past the place to write.
  int64_t writePos = destination == source ? readPos : destination->Position();

  std::vector<uint8_t> chunk(kChunkSize);
  // Declared after chunk and before the guard, so on exit EndAction runs first, then the wipe,
  // then the buffer is freed, also when an exception is thrown.
  struct Wiper {
    std::vector<uint8_t>& v;
    ~Wiper() { SecureWipe(v); }
  } wiper{chunk};

  BeginAction(action);
  EndActionGuard end(*this, action);
  while (size > 0) {
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(size, kChunkSize));
    source->SetPosition(readPos);
    const int32_t got = source->Read(chunk.data(), want);
    // A source that ends before size bytes were read stops the loop without an error.
    if (got <= 0) break;
    readPos += got;
    size -= got;
    ProcessChunk(chunk.data(), got, action);
    if (action != actCalculate) {
      destination->SetPosition(writePos);
      destination->WriteBuffer(chunk.data(), got);
      writePos += got;
    }
  }
}

void TProtection::ProcessFile(const std::string& sourceName, const std::string& destName,
                              TProtectionAction action) {
  const bool blankDest = IsBlank(destName);
  // Works in place when both names reach one file, so that file is not opened for reading and
  // created anew at the same time.
  if ((!blankDest && SameFile(sourceName, destName)) || (blankDest && action != actCalculate)) {
    FileStream s(sourceName, fmOpenReadWrite);
    ProcessStream(&s, nullptr, action, -1);
    s.Close();
    return;
  }
  // Calculation writes no output, so a given destination name is not created.
  if (action == actCalculate) {
    FileStream s(sourceName, fmOpenRead);
    ProcessStream(&s, nullptr, action, -1);
    return;
  }
  FileStream s(sourceName, fmOpenRead);
  FileStream d(destName, fmCreate);
  ProcessStream(&s, &d, action, -1);
  // Sets the file length to the position reached by writing.
  d.SetSize64(d.Position());
  d.Close();
}

std::string TProtection::ProcessString(std::string_view text, TProtectionAction action,
                                       TTextEncoding encoding) {
  if (text.empty()) return {};
  // Only decoding takes encoded text and returns raw bytes; other actions do the opposite. For
  // actCalculate nothing is written back, so the result is the input text encoded, while the
  // digest stays in the object.
  std::string bytes = action == actDecode ? DecodeText(text, encoding) : std::string(text);
  MemoryStream m(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  SecureWipe(bytes);
  ProcessStream(&m, nullptr, action, -1);
  std::string processed(m.Data().begin(), m.Data().end());
  SecureWipe(m.Data());
  if (action == actDecode) return processed;
  std::string out = EncodeText(processed, encoding);
  SecureWipe(processed);
  return out;
}

// --- Shared helpers ----------------------------------------------------------

void XorBytes(const void* a, const void* b, int32_t count, void* destination) noexcept {
  if (count <= 0) return;
  const uint8_t* pa = static_cast<const uint8_t*>(a);
  const uint8_t* pb = static_cast<const uint8_t*>(b);
  uint8_t* d = static_cast<uint8_t*>(destination);
  int32_t i = count;
  // Works from the end: the count modulo 4 is done bytewise, the rest in words. For 10 bytes that
  // is 9, 8, then 4 to 7, then 0 to 3. The destination may be one of the inputs.
  for (int32_t tail = count & 3; tail > 0; --tail) {
    --i;
    d[i] = pa[i] ^ pb[i];
  }
  while (i > 0) {
    i -= 4;
    uint32_t x, y;
    // Copying through memcpy allows pointers with no 4-byte alignment.
    std::memcpy(&x, pa + i, 4);
    std::memcpy(&y, pb + i, 4);
    x ^= y;
    std::memcpy(d + i, &x, 4);
  }
}

uint32_t ClockSeed() noexcept {
  // Zero-initialised, so a failed clock call contributes 0 instead of stale memory.
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const uint64_t msOfDay = static_cast<uint64_t>(now.tv_sec % 86400) * 1000 +
                           static_cast<uint64_t>(now.tv_nsec / 1000000);
  struct timespec mono {};
  ::clock_gettime(CLOCK_MONOTONIC, &mono);
  const uint64_t counter = static_cast<uint64_t>(mono.tv_sec) * 1000000000u +
                           static_cast<uint64_t>(mono.tv_nsec);
  // Folds both halves of the nanosecond counter into 32 bits; the upper half changes about every
  // 4.3 seconds.
  return static_cast<uint32_t>(msOfDay) ^ static_cast<uint32_t>(counter) ^
         static_cast<uint32_t>(counter >> 32);
}

uint32_t SeededFill(uint32_t seed, void* buffer, int32_t length) noexcept {
  if (buffer == nullptr || length <= 0) return seed;
  uint8_t* p = static_cast<uint8_t*>(buffer);
  for (int32_t i = 0; i < length; ++i) {
    // The old content feeds the sequence, so the buffer must be initialised. Seed 0 over two zero
    // bytes yields seeds 1 and 134775814, and thus the bytes 0x00 and 0x08.
    seed ^= p[i];
    seed = seed * 134775813u + 1u;
    p[i] = static_cast<uint8_t>(seed >> 24);
  }
  // The returned seed lets a caller continue the sequence in another buffer.
  return seed;
}

const uint8_t* SharedTestBlock() noexcept {
  // 32 fixed bytes: the input of the family's self-test digests.
  static constexpr uint8_t kBlock[kSharedTestBlockSize] = {
      0x30, 0x44, 0xED, 0x6E, 0x45, 0xA4, 0x96, 0xF5, 0xF6, 0x35, 0xA2, 0xEB,
      0x3D, 0x1A, 0x5D, 0xD6, 0xCB, 0x1D, 0x09, 0x82, 0x2D, 0xBD, 0xF5, 0x60,
      0xC2, 0xB8, 0x58, 0xA1, 0x91, 0xF9, 0x81, 0xB1};
  // Static storage, so the pointer stays valid and must not be freed.
  return kBlock;
}

}  // namespace partexa::crypto
