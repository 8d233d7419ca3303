// AES with 128-bit blocks: key schedule, the table method and, where the
// processor has them, the AES instructions (chosen at run time).
#include <array>
#include <atomic>
#include <bit>
#include <cstring>

#include "partexa/crypto/cipher.h"
#include "partexa/platform/memory.h"
#include "partexa/platform/coding.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PARTEXA_AES_HW 1
#endif

namespace partexa::crypto {

namespace {

// --- Constant tables, all built by the compiler ------------------------------

constexpr uint8_t Mul2(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

// Multiplies in the AES field by shift and add: for each set bit of b, the matching doubling of a
// is XORed into r. With b = 3 that is a ^ Mul2(a). The reduction sits in Mul2, where 0x80 doubles
// to 0x1B instead of overflowing.
constexpr uint8_t Mul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b != 0) {
    if (b & 1) r ^= a;
    a = Mul2(a);
    b >>= 1;
  }
  return r;
}

constexpr uint8_t Rotl8(uint8_t x, int n) { return static_cast<uint8_t>((x << n) | (x >> (8 - n))); }

struct Boxes {
  std::array<uint8_t, 256> sbox{};
  std::array<uint8_t, 256> inv{};
};

// Computes both S-boxes instead of listing them: the field inverse comes from the logarithm table,
// then five rotated copies of it and 0x63 are XORed. For i = 1 the inverse is 1, the rotations
// give 0x1F, and 0x1F ^ 0x63 = 0x7C.
constexpr Boxes MakeBoxes() {
  // Powers and logarithms of the generator 3 give the field inverses.
  std::array<uint8_t, 256> exp{};
  std::array<uint8_t, 256> log{};
  uint8_t x = 1;
  for (int i = 0; i < 255; ++i) {
    exp[i] = x;
    log[x] = static_cast<uint8_t>(i);
    // x ^ 2x is 3x, the next power of the generator. The 255 rounds visit each nonzero byte once,
    // so log is filled for all of them and log[0] stays unused.
    x = static_cast<uint8_t>(x ^ Mul2(x));
  }
  Boxes b;
  for (int i = 0; i < 256; ++i) {
    // Zero has no inverse and maps to itself, giving 0x63 in the box. The remainder matters for i
    // = 1: log is 0, and exp[255] was never filled, whereas exp[0] is the right answer, 1.
    const uint8_t inverse = i == 0 ? 0 : exp[(255 - log[i]) % 255];
    const uint8_t s = static_cast<uint8_t>(inverse ^ Rotl8(inverse, 1) ^ Rotl8(inverse, 2) ^
                                           Rotl8(inverse, 3) ^ Rotl8(inverse, 4) ^ 0x63);
    b.sbox[i] = s;
    b.inv[s] = static_cast<uint8_t>(i);
  }
  return b;
}

constexpr Boxes kBoxes = MakeBoxes();
constexpr const std::array<uint8_t, 256>& kSbox = kBoxes.sbox;
constexpr const std::array<uint8_t, 256>& kInvSbox = kBoxes.inv;

// Puts b0 in the lowest byte, so a column equals what LoadLE32 reads from its four bytes:
// Column(1, 2, 3, 4) is 0x04030201. The tables, the key schedule and B() all depend on this order.
constexpr uint32_t Column(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return uint32_t{b0} | uint32_t{b1} << 8 | uint32_t{b2} << 16 | uint32_t{b3} << 24;
}

using Table = std::array<uint32_t, 256>;

// Merges SubBytes and MixColumns into one look-up per byte. For x = 0 the box gives 0x63, so
// t[0][0] is 0xA56363C6; t[1] to t[3] hold the same word rotated by 8, 16 and 24 bits for the
// other three rows of the state.
constexpr std::array<Table, 4> MakeEncTables() {
  std::array<Table, 4> t{};
  for (int x = 0; x < 256; ++x) {
    const uint8_t s = kSbox[x];
    const uint32_t w = Column(Mul(s, 2), s, s, Mul(s, 3));
    for (int k = 0; k < 4; ++k) t[k][x] = std::rotl(w, 8 * k);
  }
  return t;
}

// The counterpart for decryption: inverse box first, then the inverse MixColumns factors 14, 9, 13
// and 11. Because the look-up mixes the state before the round key is added, the middle round keys
// must have been mixed too; Init does that for the second half of the schedule.
constexpr std::array<Table, 4> MakeDecTables() {
  std::array<Table, 4> t{};
  for (int x = 0; x < 256; ++x) {
    const uint8_t s = kInvSbox[x];
    const uint32_t w = Column(Mul(s, 14), Mul(s, 9), Mul(s, 13), Mul(s, 11));
    for (int k = 0; k < 4; ++k) t[k][x] = std::rotl(w, 8 * k);
  }
  return t;
}

// Inverse MixColumns without the box, used on round keys: t[1] is 0x0B0D090E. Running a key
// through kDec instead would also apply the inverse box and spoil it.
constexpr Table MakeInvMixTable() {
  Table t{};
  for (int x = 0; x < 256; ++x) {
    const uint8_t b = static_cast<uint8_t>(x);
    t[x] = Column(Mul(b, 14), Mul(b, 9), Mul(b, 13), Mul(b, 11));
  }
  return t;
}

constexpr std::array<uint8_t, 30> MakeRoundConstants() {
  std::array<uint8_t, 30> r{};
  uint8_t x = 1;
  for (auto& v : r) {
    v = x;
    x = Mul2(x);
  }
  return r;
}

constexpr std::array<Table, 4> kEnc = MakeEncTables();
constexpr std::array<Table, 4> kDec = MakeDecTables();
constexpr Table kInvMix = MakeInvMixTable();
constexpr std::array<uint8_t, 30> kRcon = MakeRoundConstants();

// Checked while compiling, so a slip in the field arithmetic stops the build rather than producing
// wrong ciphertext.
static_assert(kSbox[0x00] == 0x63 && kSbox[0x53] == 0xED && kSbox[0xFF] == 0x16);
static_assert(kInvSbox[0x63] == 0x00 && kRcon[9] == 0x36);

// Room for 15 round keys of 16 bytes, what 14 rounds need. The offset is the same for shorter
// keys, so the decryption half starts at byte 240 whatever the key size, and the schedule buffer
// must hold 480 bytes.
constexpr int kHalf = 240;  // bytes of one half of the key schedule

inline uint8_t B(uint32_t w, int i) { return static_cast<uint8_t>(w >> (8 * i)); }

// Mixes one round-key word with a single table, rotating the results at run time. It serves key
// setup only, so three more tables would gain little.
inline uint32_t InvMixWord(uint32_t w) {
  return kInvMix[B(w, 0)] ^ std::rotl(kInvMix[B(w, 1)], 8) ^ std::rotl(kInvMix[B(w, 2)], 16) ^
         std::rotl(kInvMix[B(w, 3)], 24);
}

// --- The table method --------------------------------------------------------

inline void TableEncrypt(const uint8_t* rk, int nr, const uint8_t* in, uint8_t* out) {
  // The four input words are read before anything is written, which lets in and out be the same
  // buffer, as EncryptBlock and TableEncryptXor need.
  uint32_t s0 = LoadLE32(in) ^ LoadLE32(rk), s1 = LoadLE32(in + 4) ^ LoadLE32(rk + 4);
  uint32_t s2 = LoadLE32(in + 8) ^ LoadLE32(rk + 8), s3 = LoadLE32(in + 12) ^ LoadLE32(rk + 12);
  const auto& [t0, t1, t2, t3] = kEnc;
  for (int r = 1; r < nr; ++r) {
    rk += 16;
    // Taking byte 0 from s0, byte 1 from s1, byte 2 from s2 and byte 3 from s3 performs ShiftRows.
    // The new words go to n0 to n3 first because each old word is still needed by all four
    // results.
    const uint32_t n0 = t0[B(s0, 0)] ^ t1[B(s1, 1)] ^ t2[B(s2, 2)] ^ t3[B(s3, 3)] ^ LoadLE32(rk);
    const uint32_t n1 = t0[B(s1, 0)] ^ t1[B(s2, 1)] ^ t2[B(s3, 2)] ^ t3[B(s0, 3)] ^ LoadLE32(rk + 4);
    const uint32_t n2 = t0[B(s2, 0)] ^ t1[B(s3, 1)] ^ t2[B(s0, 2)] ^ t3[B(s1, 3)] ^ LoadLE32(rk + 8);
    const uint32_t n3 = t0[B(s3, 0)] ^ t1[B(s0, 1)] ^ t2[B(s1, 2)] ^ t3[B(s2, 3)] ^ LoadLE32(rk + 12);
    s0 = n0, s1 = n1, s2 = n2, s3 = n3;
  }
  rk += 16;
  // The last round has no MixColumns, so it uses the plain box and not the round tables.
  const auto& s = kSbox;
  StoreLE32(out, Column(s[B(s0, 0)], s[B(s1, 1)], s[B(s2, 2)], s[B(s3, 3)]) ^ LoadLE32(rk));
  StoreLE32(out + 4, Column(s[B(s1, 0)], s[B(s2, 1)], s[B(s3, 2)], s[B(s0, 3)]) ^ LoadLE32(rk + 4));
  StoreLE32(out + 8, Column(s[B(s2, 0)], s[B(s3, 1)], s[B(s0, 2)], s[B(s1, 3)]) ^ LoadLE32(rk + 8));
  StoreLE32(out + 12, Column(s[B(s3, 0)], s[B(s0, 1)], s[B(s1, 2)], s[B(s2, 3)]) ^ LoadLE32(rk + 12));
}

// `dk` is the second half of the schedule; round keys are taken from nr down to 0.
inline void TableDecrypt(const uint8_t* dk, int nr, const uint8_t* in, uint8_t* out) {
  const uint8_t* rk = dk + 16 * nr;
  uint32_t s0 = LoadLE32(in) ^ LoadLE32(rk), s1 = LoadLE32(in + 4) ^ LoadLE32(rk + 4);
  uint32_t s2 = LoadLE32(in + 8) ^ LoadLE32(rk + 8), s3 = LoadLE32(in + 12) ^ LoadLE32(rk + 12);
  const auto& [t0, t1, t2, t3] = kDec;
  for (int r = nr - 1; r > 0; --r) {
    rk -= 16;
    // The columns run the other way here (s0, s3, s2, s1), which undoes ShiftRows.
    const uint32_t n0 = t0[B(s0, 0)] ^ t1[B(s3, 1)] ^ t2[B(s2, 2)] ^ t3[B(s1, 3)] ^ LoadLE32(rk);
    const uint32_t n1 = t0[B(s1, 0)] ^ t1[B(s0, 1)] ^ t2[B(s3, 2)] ^ t3[B(s2, 3)] ^ LoadLE32(rk + 4);
    const uint32_t n2 = t0[B(s2, 0)] ^ t1[B(s1, 1)] ^ t2[B(s0, 2)] ^ t3[B(s3, 3)] ^ LoadLE32(rk + 8);
    const uint32_t n3 = t0[B(s3, 0)] ^ t1[B(s2, 1)] ^ t2[B(s1, 2)] ^ t3[B(s0, 3)] ^ LoadLE32(rk + 12);
    s0 = n0, s1 = n1, s2 = n2, s3 = n3;
  }
  rk -= 16;
  const auto& s = kInvSbox;
  StoreLE32(out, Column(s[B(s0, 0)], s[B(s3, 1)], s[B(s2, 2)], s[B(s1, 3)]) ^ LoadLE32(rk));
  StoreLE32(out + 4, Column(s[B(s1, 0)], s[B(s0, 1)], s[B(s3, 2)], s[B(s2, 3)]) ^ LoadLE32(rk + 4));
  StoreLE32(out + 8, Column(s[B(s2, 0)], s[B(s1, 1)], s[B(s0, 2)], s[B(s3, 3)]) ^ LoadLE32(rk + 8));
  StoreLE32(out + 12, Column(s[B(s3, 0)], s[B(s2, 1)], s[B(s1, 2)], s[B(s0, 3)]) ^ LoadLE32(rk + 12));
}

// Goes through local words, so the pointers need no alignment and out may be a or b. Byte order
// does not matter for XOR.
inline void Xor16(const uint8_t* a, const uint8_t* b, uint8_t* out) {
  uint64_t a0, a1, b0, b1;
  std::memcpy(&a0, a, 8);
  std::memcpy(&a1, a + 8, 8);
  std::memcpy(&b0, b, 8);
  std::memcpy(&b1, b + 8, 8);
  a0 ^= b0;
  a1 ^= b1;
  std::memcpy(out, &a0, 8);
  std::memcpy(out + 8, &a1, 8);
}

// For each block C = E(P ^ F), and the next F is C ^ F. The chain value is read from and written
// back to chain, so a long text can be handled in several calls with the same result as one. The
// block is built in x, which keeps src and dst free to be the same buffer.
void TableEncryptXor(const uint8_t* rk, int nr, const uint8_t* src, uint8_t* dst, int32_t blocks,
                     uint8_t* chain) {
  alignas(16) uint8_t f[16];
  alignas(16) uint8_t x[16];
  std::memcpy(f, chain, 16);
  for (int32_t i = 0; i < blocks; ++i, src += 16, dst += 16) {
    Xor16(src, f, x);
    TableEncrypt(rk, nr, x, x);
    std::memcpy(dst, x, 16);
    Xor16(x, f, f);
  }
  std::memcpy(chain, f, 16);
  SecureWipe(x, sizeof x);
  SecureWipe(f, sizeof f);
}

// Reverses the chain: P = D(C) ^ F, and the next F is C ^ F.
void TableDecryptXor(const uint8_t* dk, int nr, const uint8_t* src, uint8_t* dst, int32_t blocks,
                     uint8_t* chain) {
  alignas(16) uint8_t f[16];
  alignas(16) uint8_t c[16];
  alignas(16) uint8_t p[16];
  std::memcpy(f, chain, 16);
  for (int32_t i = 0; i < blocks; ++i, src += 16, dst += 16) {
    // The ciphertext is kept aside because writing dst destroys it when decrypting in place, and
    // the next chain value still needs it.
    std::memcpy(c, src, 16);
    TableDecrypt(dk, nr, c, p);
    Xor16(p, f, dst);
    Xor16(c, f, f);
  }
  std::memcpy(chain, f, 16);
  SecureWipe(p, sizeof p);
  SecureWipe(f, sizeof f);
}

// --- The AES instructions ----------------------------------------------------

#ifdef PARTEXA_AES_HW

#define PARTEXA_TARGET_AES __attribute__((target("aes,sse4.1")))

bool DetectHardware() noexcept {
  // The detection runs while static objects are being initialised, so the processor data must be
  // set up before it is asked for.
  __builtin_cpu_init();
  return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
}

PARTEXA_TARGET_AES inline __m128i LoadBlock(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
PARTEXA_TARGET_AES inline void StoreBlock(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Uses the same schedule bytes as TableEncrypt, because Init stores the words in little-endian
// order, the byte order the instructions expect. That is why either method can continue where the
// other left off.
PARTEXA_TARGET_AES void HwEncryptBlock(const uint8_t* rk, int nr, uint8_t* block) {
  __m128i s = _mm_xor_si128(LoadBlock(block), LoadBlock(rk));
  for (int r = 1; r < nr; ++r) s = _mm_aesenc_si128(s, LoadBlock(rk + 16 * r));
  StoreBlock(block, _mm_aesenclast_si128(s, LoadBlock(rk + 16 * nr)));
}

// AESDEC adds the round key after the inverse mixing, just like kDec, so it too needs the mixed
// keys of the second half. Round key 0 and round key nr are stored unmixed.
PARTEXA_TARGET_AES void HwDecryptBlock(const uint8_t* dk, int nr, uint8_t* block) {
  __m128i s = _mm_xor_si128(LoadBlock(block), LoadBlock(dk + 16 * nr));
  for (int r = nr - 1; r > 0; --r) s = _mm_aesdec_si128(s, LoadBlock(dk + 16 * r));
  StoreBlock(block, _mm_aesdeclast_si128(s, LoadBlock(dk)));
}

// chainXor encryption is a chain: each block waits for the one before. The
// next input, P ^ round key 0 ^ F, is prepared while the current block is
// still in the rounds, so only one XOR lies between two blocks.
template <int NR>
PARTEXA_TARGET_AES void HwEncryptXorN(const uint8_t* rk, const uint8_t* src, uint8_t* dst,
                                      int32_t blocks, uint8_t* chain) {
  // The round keys are loaded once for the whole run. With the round count as a template argument
  // the loops have fixed lengths and can be unrolled.
  __m128i k[NR + 1];
  for (int r = 0; r <= NR; ++r) k[r] = LoadBlock(rk + 16 * r);
  __m128i f = LoadBlock(chain);
  // Reads the first block before the loop condition is tested, so blocks must be at least 1;
  // EncryptXorBlocks turns smaller counts away.
  __m128i x = _mm_xor_si128(_mm_xor_si128(LoadBlock(src), k[0]), f);
  for (int32_t i = 0; i < blocks; ++i, src += 16, dst += 16) {
    for (int r = 1; r < NR; ++r) x = _mm_aesenc_si128(x, k[r]);
    const __m128i c = _mm_aesenclast_si128(x, k[NR]);
    StoreBlock(dst, c);
    // Without this test the last pass would read 16 bytes beyond the source. The old f XOR c is
    // already the next chain value, which f itself takes on below.
    if (i + 1 < blocks) {
      x = _mm_xor_si128(_mm_xor_si128(_mm_xor_si128(LoadBlock(src + 16), k[0]), f), c);
    }
    f = _mm_xor_si128(c, f);
  }
  StoreBlock(chain, f);
  // Clears the round keys left on the stack. The empty assembler statement claims to read them, so
  // the compiler may not drop these writes as useless.
  for (auto& v : k) v = _mm_setzero_si128();
  __asm__ __volatile__("" : : "r"(k) : "memory");
}

// chainXor decryption: the chain values follow from the ciphertext alone,
// so eight blocks are decrypted side by side.
template <int NR>
PARTEXA_TARGET_AES void HwDecryptXorN(const uint8_t* dk, const uint8_t* src, uint8_t* dst,
                                      int32_t blocks, uint8_t* chain) {
  __m128i k[NR + 1];
  for (int r = 0; r <= NR; ++r) k[r] = LoadBlock(dk + 16 * r);
  __m128i f = LoadBlock(chain);
  // One block's rounds do not depend on another's, so the processor can overlap the eight streams
  // instead of waiting for each instruction to finish. Nineteen blocks make two groups of eight,
  // and the loop below handles the other three.
  for (; blocks >= 8; blocks -= 8, src += 128, dst += 128) {
    __m128i x[8];
    for (int j = 0; j < 8; ++j) x[j] = _mm_xor_si128(LoadBlock(src + 16 * j), k[NR]);
    for (int r = NR - 1; r > 0; --r) {
      for (int j = 0; j < 8; ++j) x[j] = _mm_aesdec_si128(x[j], k[r]);
    }
    for (int j = 0; j < 8; ++j) x[j] = _mm_aesdeclast_si128(x[j], k[0]);
    for (int j = 0; j < 8; ++j) {
      // Read the ciphertext before the plaintext may overwrite it.
      const __m128i c = LoadBlock(src + 16 * j);
      StoreBlock(dst + 16 * j, _mm_xor_si128(x[j], f));
      f = _mm_xor_si128(f, c);
    }
  }
  for (; blocks > 0; --blocks, src += 16, dst += 16) {
    const __m128i c = LoadBlock(src);
    __m128i s = _mm_xor_si128(c, k[NR]);
    for (int r = NR - 1; r > 0; --r) s = _mm_aesdec_si128(s, k[r]);
    s = _mm_aesdeclast_si128(s, k[0]);
    StoreBlock(dst, _mm_xor_si128(s, f));
    f = _mm_xor_si128(f, c);
  }
  StoreBlock(chain, f);
  for (auto& v : k) v = _mm_setzero_si128();
  __asm__ __volatile__("" : : "r"(k) : "memory");
}

void HwEncryptXor(const uint8_t* rk, int nr, const uint8_t* src, uint8_t* dst, int32_t blocks,
                  uint8_t* chain) {
  // Init yields 10, 12 or 14 rounds, so the default branch stands for 14.
  switch (nr) {
    case 10: return HwEncryptXorN<10>(rk, src, dst, blocks, chain);
    case 12: return HwEncryptXorN<12>(rk, src, dst, blocks, chain);
    default: return HwEncryptXorN<14>(rk, src, dst, blocks, chain);
  }
}

void HwDecryptXor(const uint8_t* dk, int nr, const uint8_t* src, uint8_t* dst, int32_t blocks,
                  uint8_t* chain) {
  switch (nr) {
    case 10: return HwDecryptXorN<10>(dk, src, dst, blocks, chain);
    case 12: return HwDecryptXorN<12>(dk, src, dst, blocks, chain);
    default: return HwDecryptXorN<14>(dk, src, dst, blocks, chain);
  }
}

#else

bool DetectHardware() noexcept { return false; }
void HwEncryptBlock(const uint8_t*, int, uint8_t*) {}
void HwDecryptBlock(const uint8_t*, int, uint8_t*) {}
void HwEncryptXor(const uint8_t*, int, const uint8_t*, uint8_t*, int32_t, uint8_t*) {}
void HwDecryptXor(const uint8_t*, int, const uint8_t*, uint8_t*, int32_t, uint8_t*) {}

#endif

// Must stay above gUseHardware, whose starting value is taken from it; objects of one source file
// are initialised in the order they are defined.
const bool kHardware = DetectHardware();
std::atomic<bool> gUseHardware{kHardware};

// Relaxed order is enough because the flag guards no other data, and a thread that sees a change
// late still gets the same bytes from the other method.
inline bool UseHardware() { return gUseHardware.load(std::memory_order_relaxed); }

}  // namespace

bool RijndaelHardwareAvailable() noexcept { return kHardware; }
// Asking for the instructions on a processor without them leaves the table method in use, since
// executing them there would be an illegal instruction.
void RijndaelUseHardware(bool enable) noexcept { gUseHardware.store(enable && kHardware); }
bool RijndaelUsingHardware() noexcept { return UseHardware(); }

// --- TCipher_Rijndael --------------------------------------------------------

TCipher_Rijndael::TCipher_Rijndael(std::string_view password, TProtection* nextLink)
    : TCipher(nextLink, kBlockSize, kMaxKeySize, kScheduleSize) {
  KeyFromPassword(password);
}

void TCipher_Rijndael::QuerySizes(int32_t& blockSize, int32_t& maxKeySize, int32_t& scheduleSize) {
  blockSize = kBlockSize;
  maxKeySize = kMaxKeySize;
  scheduleSize = kScheduleSize;
}

const uint8_t* TCipher_Rijndael::SelfTestBlock() {
  // The shared test block encrypted in chainXor under the key made of its
  // own first 16 bytes, with the default initial vector.
  static constexpr uint8_t kBlock[32] = {
      0xE2, 0xC4, 0x14, 0x99, 0xAB, 0x19, 0xD6, 0xBB,
      0xFD, 0xEE, 0x14, 0xEE, 0xF4, 0xF5, 0x1D, 0x5B,
      0x8B, 0x71, 0x23, 0xCE, 0x5E, 0xBA, 0x9D, 0x5B,
      0xAE, 0x96, 0x12, 0x35, 0xDD, 0x6C, 0x63, 0xDC};
  return kBlock;
}

// Expands the key into two schedules: encryption keys in the first half, and a copy adapted for
// decryption in the second. Both are filled before FinishKeySetup is called with the vector.
void TCipher_Rijndael::Init(const void* key, int32_t keyLength, const void* vector) {
  StartKeySetup(keyLength);
  // The length is rounded up to the next AES key size. A 20-byte key gets 12 rounds and nk = 6 key
  // words, its last 4 bytes being the zeros of localKey.
  roundCount_ = keyLength <= 16 ? 10 : keyLength <= 24 ? 12 : 14;
  const int nk = roundCount_ - 6;
  // One round key more than there are rounds, at four words each: 44, 52 or 60 words.
  const int words = 4 * (roundCount_ + 1);

  alignas(16) uint8_t localKey[kMaxKeySize] = {};
  if (key != nullptr && keyLength > 0) std::memcpy(localKey, key, static_cast<size_t>(keyLength));

  uint8_t* enc = MutableKeySchedule();
  for (int i = 0; i < nk; ++i) StoreLE32(enc + 4 * i, LoadLE32(localKey + 4 * i));
  for (int i = nk; i < words; ++i) {
    uint32_t t = LoadLE32(enc + 4 * (i - 1));
    if (i % nk == 0) {
      t = std::rotr(t, 8);  // RotWord
      // The round constant belongs to the first byte of the word, which is the lowest one here.
      // With nk = 4 the last use is i = 40, which reads kRcon[9].
      t = Column(kSbox[B(t, 0)], kSbox[B(t, 1)], kSbox[B(t, 2)], kSbox[B(t, 3)]) ^ kRcon[i / nk - 1];
    } else if (nk > 6 && i % nk == 4) {
      // Reached only with nk = 8, the longest key size: words 12, 20, 28 and so on pass through
      // the box without rotation or constant.
      t = Column(kSbox[B(t, 0)], kSbox[B(t, 1)], kSbox[B(t, 2)], kSbox[B(t, 3)]);
    }
    StoreLE32(enc + 4 * i, LoadLE32(enc + 4 * (i - nk)) ^ t);
  }

  uint8_t* dec = enc + kHalf;
  std::memcpy(dec, enc, kHalf);
  // Round keys 1 to nr - 1 are mixed; the first and the last stay as they are because no inverse
  // MixColumns takes place between them and the data. For 10 rounds that means words 4 to 39.
  for (int i = 4; i < 4 * roundCount_; ++i) StoreLE32(dec + 4 * i, InvMixWord(LoadLE32(dec + 4 * i)));

  SecureWipe(localKey, sizeof localKey);
  FinishKeySetup(vector);
}

void TCipher_Rijndael::EncryptBlock(void* block) {
  uint8_t* p = static_cast<uint8_t*>(block);
  if (UseHardware()) {
    HwEncryptBlock(KeySchedule(), roundCount_, p);
  } else {
    TableEncrypt(KeySchedule(), roundCount_, p, p);
  }
}

void TCipher_Rijndael::DecryptBlock(void* block) {
  uint8_t* p = static_cast<uint8_t*>(block);
  if (UseHardware()) {
    HwDecryptBlock(KeySchedule() + kHalf, roundCount_, p);
  } else {
    TableDecrypt(KeySchedule() + kHalf, roundCount_, p, p);
  }
}

// source and destination may be the same buffer, but a destination that starts partway into the
// source would overwrite blocks not yet read. chain holds 16 bytes and is updated for the next
// call; with no blocks it is left alone.
void TCipher_Rijndael::EncryptXorBlocks(const uint8_t* source, uint8_t* destination,
                                        int32_t blocks, uint8_t* chain) {
  if (blocks <= 0) return;
  if (UseHardware()) {
    HwEncryptXor(KeySchedule(), roundCount_, source, destination, blocks, chain);
  } else {
    TableEncryptXor(KeySchedule(), roundCount_, source, destination, blocks, chain);
  }
}

// Takes the second half of the schedule, whichever method runs. The rules for the buffers and
// chain are those of EncryptXorBlocks.
void TCipher_Rijndael::DecryptXorBlocks(const uint8_t* source, uint8_t* destination,
                                        int32_t blocks, uint8_t* chain) {
  if (blocks <= 0) return;
  if (UseHardware()) {
    HwDecryptXor(KeySchedule() + kHalf, roundCount_, source, destination, blocks, chain);
  } else {
    TableDecryptXor(KeySchedule() + kHalf, roundCount_, source, destination, blocks, chain);
  }
}

}  // namespace partexa::crypto
