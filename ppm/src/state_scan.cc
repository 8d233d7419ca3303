/*
 * Searches and sums over arrays of packed states, six bytes apiece, with the symbol in byte 0 and
 * its frequency in byte 1. MaskedSet turns 256 stamps into a 32-byte bit set, the layout in which
 * OpenFrequencies and OpenSum read `masked`; a state is open when its symbol's bit is clear. The
 * plain entry points take the level from VectorLevel, detected once and then cached, and pass it
 * to a ...With function that picks the walk. The walks differ in how far past n they read and
 * write, so buffers must have room for whole steps.
 */
#include "state_scan.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || (defined(__i386__) && defined(__SSE2__))
#include <immintrin.h>
// SSE2 intrinsics appear below without a target attribute, so a 32-bit build takes this path only
// when SSE2 is enabled for it; x86-64 always has it.
#define PARTEXA_PPM_X86 1
#endif

namespace partexa::ppm::scan {
namespace {

#ifdef PARTEXA_PPM_X86

// Byte shuffles that gather the symbols and the frequencies of 16 states
// (96 bytes, six 16-byte loads) into one vector each: lane i takes byte
// 6i (symbol) or 6i + 1 (frequency) from the load that holds it.
struct Gather {
  // Shuffle controls by load and output lane. State 3 has its symbol at byte 18, so symbol[1][3]
  // is 2, and its frequency at byte 19, so freq[1][3] is 3.
  alignas(16) uint8_t symbol[6][16];
  alignas(16) uint8_t freq[6][16];
};

constexpr Gather MakeGather() {
  Gather g{};
  for (int k = 0; k < 6; ++k) {
    // A control byte with its top bit set makes the shuffle write zero. Each lane is filled from
    // just one of the six loads, so ORing the six results merges them.
    for (int i = 0; i < kGroup; ++i) g.symbol[k][i] = g.freq[k][i] = 0x80;
  }
  for (int i = 0; i < kGroup; ++i) {
    const int s = kStateBytes * i;
    g.symbol[s / 16][i] = static_cast<uint8_t>(s % 16);
    const int f = s + 1;
    g.freq[f / 16][i] = static_cast<uint8_t>(f % 16);
  }
  return g;
}

constexpr Gather kGather = MakeGather();

// Writes each state's frequency to open, or 0 if it is masked or past n, and returns the total. It
// works in whole groups: for n = 20 it reads 192 bytes of states and writes open[0..31] and two
// sums, so the buffers must reach the next multiple of 16 states.
__attribute__((target("ssse3"))) uint32_t OpenFrequenciesSsse3(const uint8_t* states, int n,
                                                                 const uint8_t masked[32],
                                                                 uint8_t* open,
                                                                 uint32_t* groupSums) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i setLow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(masked));
  const __m128i setHigh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(masked + 16));
  const __m128i bitOf = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  const __m128i seven = _mm_set1_epi8(7);
  // Clears the bits that the 16-bit shift below drags in from the neighbouring byte; there is no
  // byte-wise shift to use instead.
  const __m128i byteMask = _mm_set1_epi8(31);
  const __m128i sixteen = _mm_set1_epi8(16);
  const __m128i lanes = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  uint32_t total = 0;
  for (int i = 0, g = 0; i < n; i += kGroup, ++g) {
    const uint8_t* b = states + kStateBytes * i;
    __m128i sym = zero;
    __m128i freq = zero;
    for (int k = 0; k < 6; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * k));
      sym = _mm_or_si128(
          sym, _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(kGather.symbol[k]))));
      freq = _mm_or_si128(
          freq, _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(kGather.freq[k]))));
    }
    // Byte s / 8 of the set (from the low or the high half), bit s % 8.
    const __m128i index = _mm_and_si128(_mm_srli_epi16(sym, 3), byteMask);
    // The shuffle looks only at the low four bits of these indexes, so bit 4 has to choose the
    // half. Symbol 200 has index 25: high is set, and byte 9 of setHigh is masked[25].
    const __m128i high = _mm_cmpeq_epi8(_mm_and_si128(index, sixteen), sixteen);
    const __m128i setByte = _mm_or_si128(_mm_and_si128(high, _mm_shuffle_epi8(setHigh, index)),
                                         _mm_andnot_si128(high, _mm_shuffle_epi8(setLow, index)));
    const __m128i bit = _mm_shuffle_epi8(bitOf, _mm_and_si128(sym, seven));
    const __m128i isOpen = _mm_cmpeq_epi8(_mm_and_si128(setByte, bit), zero);
    // The min must come before the narrowing to a signed byte: 200 remaining states would turn
    // into -56 and leave no lane valid. With 4 left, lanes 0..3 pass.
    const __m128i valid = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(std::min(n - i, kGroup))), lanes);
    const __m128i o = _mm_and_si128(freq, _mm_and_si128(isOpen, valid));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(open + i), o);
    // The sum of absolute differences from zero adds up eight bytes into each 64-bit half. The two
    // halves together reach at most 16 * 255 = 4080.
    const __m128i sums = _mm_sad_epu8(o, zero);
    const uint32_t s = static_cast<uint32_t>(_mm_cvtsi128_si32(sums)) +
                       static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    groupSums[g] = s;
    total += s;
  }
  return total;
}

// The same with two groups side by side, one in each 128-bit lane.
__attribute__((target("avx2"))) uint32_t OpenFrequenciesAvx2(const uint8_t* states, int n,
                                                               const uint8_t masked[32],
                                                               uint8_t* open,
                                                               uint32_t* groupSums) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i setLow =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(masked)));
  const __m256i setHigh =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(masked + 16)));
  const __m256i bitOf = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128,
                                         1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  const __m256i seven = _mm256_set1_epi8(7);
  const __m256i byteMask = _mm256_set1_epi8(31);
  const __m256i sixteen = _mm256_set1_epi8(16);
  const __m256i lanes = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                         17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
  // The 256-bit shuffle works within each 128-bit lane, so one set of controls, duplicated, serves
  // both groups.
  __m256i symbolControl[6];
  __m256i freqControl[6];
  for (int k = 0; k < 6; ++k) {
    symbolControl[k] = _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i*>(kGather.symbol[k])));
    freqControl[k] = _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i*>(kGather.freq[k])));
  }
  uint32_t total = 0;
  // Both groups of a step are loaded and stored even if only one has states left. The states and
  // open must therefore reach a multiple of 32 states, and groupSums an even count: for n = 40 the
  // fourth sum is written as 0.
  for (int i = 0, g = 0; i < n; i += 2 * kGroup, g += 2) {
    const uint8_t* a = states + kStateBytes * i;
    const uint8_t* b = a + kStateBytes * kGroup;
    __m256i sym = zero;
    __m256i freq = zero;
    for (int k = 0; k < 6; ++k) {
      // The low lane takes load k of the first group and the high lane load k of the second, which
      // puts states i..i+31 in order across the register.
      const __m256i v = _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16 * k))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * k)), 1);
      sym = _mm256_or_si256(sym, _mm256_shuffle_epi8(v, symbolControl[k]));
      freq = _mm256_or_si256(freq, _mm256_shuffle_epi8(v, freqControl[k]));
    }
    const __m256i index = _mm256_and_si256(_mm256_srli_epi16(sym, 3), byteMask);
    const __m256i high = _mm256_cmpeq_epi8(_mm256_and_si256(index, sixteen), sixteen);
    // The blend goes by the top bit of each byte of high, and takes from setHigh for indexes
    // 16..31.
    const __m256i setByte = _mm256_blendv_epi8(_mm256_shuffle_epi8(setLow, index),
                                               _mm256_shuffle_epi8(setHigh, index), high);
    const __m256i bit = _mm256_shuffle_epi8(bitOf, _mm256_and_si256(sym, seven));
    const __m256i isOpen = _mm256_cmpeq_epi8(_mm256_and_si256(setByte, bit), zero);
    const __m256i valid =
        _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(std::min(n - i, 2 * kGroup))), lanes);
    const __m256i o = _mm256_and_si256(freq, _mm256_and_si256(isOpen, valid));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(open + i), o);
    const __m256i sums = _mm256_sad_epu8(o, zero);
    const uint32_t s0 = static_cast<uint32_t>(_mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1));
    const uint32_t s1 = static_cast<uint32_t>(_mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3));
    groupSums[g] = s0;
    groupSums[g + 1] = s1;
    total += s0 + s1;
  }
  return total;
}

// Byte permutes that gather the symbols and the frequencies of 32 states
// (192 bytes, three 64-byte loads): lanes 0..21 come from the first two loads
// (a two-source permute), lanes 22..31 from the third.
struct WideGather {
  // The pattern repeats within each 16 bytes because the shuffle that reads it cannot cross
  // 128-bit lanes.
  alignas(64) uint8_t bitOf[64];
  alignas(64) uint8_t symbolLow[64];
  alignas(64) uint8_t symbolHigh[64];
  alignas(64) uint8_t freqLow[64];
  alignas(64) uint8_t freqHigh[64];
};

// State 21 has its symbol and frequency at bytes 126 and 127, the last two of the first two loads;
// state 22 starts at byte 132.
constexpr int kWideFirstHigh = 22;  // the first state whose symbol is in the third load

constexpr WideGather MakeWideGather() {
  // Entries not set below stay 0 and select byte 0 of their source. Lanes 22..31 are thus wrong
  // until the third load overwrites them, and lanes 32..63 never hold a state of their own.
  WideGather g{};
  for (int i = 0; i < 64; ++i) g.bitOf[i] = static_cast<uint8_t>(1u << (i % 8));
  for (int i = 0; i < 2 * kGroup; ++i) {
    const int s = kStateBytes * i;
    if (i < kWideFirstHigh) {
      g.symbolLow[i] = static_cast<uint8_t>(s);
      g.freqLow[i] = static_cast<uint8_t>(s + 1);
    } else {
      // Rebased to the start of the third load: the symbol of state 22, at byte 132, becomes index
      // 4.
      g.symbolHigh[i] = static_cast<uint8_t>(s - 128);
      g.freqHigh[i] = static_cast<uint8_t>(s + 1 - 128);
    }
  }
  return g;
}

constexpr WideGather kWideGather = MakeWideGather();

// The set-up and the step shared by the AVX-512 walks: 32 states a step,
// with byte permutes across whole 64-byte registers in place of the AVX2
// walk's in-lane shuffles. (Only forms that define every lane are used: the
// others draw warnings from some compilers.)
#define PARTEXA_PPM_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// Holds the constants of a walk, loaded once before its loop. Step changes none of them, so no
// state carries over from one step to the next.
struct WideWalk {
  // The low 32 lanes, one for each state of a step. Used as a load mask for the set, it also keeps
  // the 64-byte load from touching more than the 32 bytes of masked.
  static constexpr __mmask64 kHalf = (uint64_t{1} << (2 * kGroup)) - 1;
  __m512i set, bitOf, seven, byteMask, symbolLow, symbolHigh, freqLow, freqHigh;
  // Bits 22..31, the lanes that are filled from the third load.
  __mmask64 high;

  PARTEXA_PPM_AVX512 inline __attribute__((always_inline)) explicit WideWalk(
      const uint8_t masked[32])
      : set(_mm512_maskz_loadu_epi8(kHalf, masked)),
        bitOf(_mm512_load_si512(kWideGather.bitOf)),
        seven(_mm512_set1_epi8(7)),
        byteMask(_mm512_set1_epi8(31)),
        symbolLow(_mm512_load_si512(kWideGather.symbolLow)),
        symbolHigh(_mm512_load_si512(kWideGather.symbolHigh)),
        freqLow(_mm512_load_si512(kWideGather.freqLow)),
        freqHigh(_mm512_load_si512(kWideGather.freqHigh)),
        high(kHalf & ~((uint64_t{1} << kWideFirstHigh) - 1)) {}

  // The frequencies of the states i..i+31 (of n) in lanes 0..31, and in
  // *isOpen the lanes of those that exist and are not masked.
  PARTEXA_PPM_AVX512 inline __attribute__((always_inline)) __m512i Step(
      const uint8_t* states, int n, int i, __mmask64* isOpen) const {
    const uint8_t* b = states + kStateBytes * i;
    const __m512i v0 = _mm512_loadu_si512(b);
    const __m512i v1 = _mm512_loadu_si512(b + 64);
    const __m512i v2 = _mm512_loadu_si512(b + 128);
    __m512i sym = _mm512_permutex2var_epi8(v0, symbolLow, v1);
    // Lanes 0..21 keep what the two-source permute gave them; only the lanes in high are replaced.
    sym = _mm512_mask_permutexvar_epi8(sym, high, symbolHigh, v2);
    __m512i freq = _mm512_permutex2var_epi8(v0, freqLow, v1);
    freq = _mm512_mask_permutexvar_epi8(freq, high, freqHigh, v2);
    // Byte s / 8 of the set, bit s % 8.
    const __m512i index = _mm512_and_si512(_mm512_srli_epi16(sym, 3), byteMask);
    // The whole set fits in one register, so an index of 0..31 finds its byte directly, with no
    // choice between halves.
    const __m512i setByte = _mm512_maskz_permutexvar_epi8(kHalf, index, set);
    const __m512i bit = _mm512_shuffle_epi8(bitOf, _mm512_and_si512(sym, seven));
    // With 5 states left this is 31, lanes 0..4. The cap holds the shift at 32, since shifting a
    // 64-bit value by 64 or more is undefined.
    const __mmask64 valid = (uint64_t{1} << std::min(n - i, 2 * kGroup)) - 1;
    *isOpen = _mm512_mask_testn_epi8_mask(valid, setByte, bit);
    return freq;
  }
};

// Needs the same room as the AVX2 walk: states and open up to a multiple of 32 states, and an even
// number of group sums.
PARTEXA_PPM_AVX512 uint32_t OpenFrequenciesAvx512(const uint8_t* states, int n,
                                                  const uint8_t masked[32], uint8_t* open,
                                                  uint32_t* groupSums) {
  const WideWalk walk(masked);
  const __m512i zero = _mm512_setzero_si512();
  alignas(64) uint64_t sums[8];
  uint32_t total = 0;
  for (int i = 0, g = 0; i < n; i += 2 * kGroup, g += 2) {
    __mmask64 isOpen;
    const __m512i freq = walk.Step(states, n, i, &isOpen);
    const __m512i o = _mm512_maskz_mov_epi8(isOpen, freq);
    // Stores 32 bytes rather than 64, so that the last step stays within open rounded up to 32
    // states.
    _mm512_mask_storeu_epi8(open + i, WideWalk::kHalf, o);
    // Only sums[0..3] are read: isOpen has no lanes above 31, so the other four are zero.
    _mm512_store_si512(sums, _mm512_sad_epu8(o, zero));
    const auto s0 = static_cast<uint32_t>(sums[0] + sums[1]);
    const auto s1 = static_cast<uint32_t>(sums[2] + sums[3]);
    groupSums[g] = s0;
    groupSums[g + 1] = s1;
    total += s0 + s1;
  }
  return total;
}

// OpenSum in one pass: the open frequencies are summed, not stored.
PARTEXA_PPM_AVX512 uint32_t OpenSumAvx512(const uint8_t* states, int n, const uint8_t masked[32],
                                          int at, uint32_t* through) {
  const WideWalk walk(masked);
  const __m512i zero = _mm512_setzero_si512();
  __m512i total = zero;
  __m512i below = zero;
  for (int i = 0; i < n; i += 2 * kGroup) {
    __mmask64 isOpen;
    const __m512i freq = walk.Step(states, n, i, &isOpen);
    total = _mm512_add_epi64(total, _mm512_sad_epu8(_mm512_maskz_mov_epi8(isOpen, freq), zero));
    // The states up to and including `at`.
    const int upTo = std::min(at - i + 1, 2 * kGroup);
    // For at = 40 the first step counts 32 lanes and the second 9, states 32..40. Later steps get
    // zero or less and must be skipped, as a negative shift is undefined.
    if (upTo > 0) {
      const __mmask64 first = isOpen & ((uint64_t{1} << upTo) - 1);
      below = _mm512_add_epi64(below, _mm512_sad_epu8(_mm512_maskz_mov_epi8(first, freq), zero));
    }
  }
  alignas(64) uint64_t lanes[8];
  // The running sums stay spread over eight 64-bit lanes and are added together only once, after
  // the loop.
  _mm512_store_si512(lanes, below);
  uint64_t sum = 0;
  for (uint64_t v : lanes) sum += v;
  *through = static_cast<uint32_t>(sum);
  _mm512_store_si512(lanes, total);
  sum = 0;
  for (uint64_t v : lanes) sum += v;
  return static_cast<uint32_t>(sum);
}

// 32 states a step: their symbols gathered into one register as in WideWalk.
PARTEXA_PPM_AVX512 int FindSymbolAvx512(const uint8_t* states, int n, uint8_t symbol) {
  const __m512i key = _mm512_set1_epi8(static_cast<char>(symbol));
  const __m512i symbolLow = _mm512_load_si512(kWideGather.symbolLow);
  const __m512i symbolHigh = _mm512_load_si512(kWideGather.symbolHigh);
  const __mmask64 high = WideWalk::kHalf & ~((uint64_t{1} << kWideFirstHigh) - 1);
  for (int i = 0; i < n; i += 2 * kGroup) {
    const uint8_t* b = states + kStateBytes * i;
    __m512i sym = _mm512_permutex2var_epi8(_mm512_loadu_si512(b), symbolLow, _mm512_loadu_si512(b + 64));
    sym = _mm512_mask_permutexvar_epi8(sym, high, symbolHigh, _mm512_loadu_si512(b + 128));
    const uint64_t hits = _mm512_mask_cmpeq_epi8_mask(WideWalk::kHalf, sym, key);
    if (hits != 0) {
      const int j = i + __builtin_ctzll(hits);
      // Bytes past n may match by chance. The lowest hit is taken, so one at or past n means that
      // no real state matched.
      return j < n ? j : n;
    }
  }
  return n;
}

// Symbol s is in the set when stamps[s] equals stamp; 256 stamps are read and all 32 bytes of set
// are overwritten.
PARTEXA_PPM_AVX512 void MaskedSetAvx512(const uint8_t* stamps, uint8_t stamp, uint8_t set[32]) {
  const __m512i key = _mm512_set1_epi8(static_cast<char>(stamp));
  for (int q = 0; q < 4; ++q) {
    const uint64_t m = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(stamps + 64 * q), key);
    // Symbol 70 is bit 6 of quarter 1 and lands in byte 8 as bit 6, matching 70 / 8 and 70 % 8.
    std::memcpy(set + 8 * q, &m, sizeof m);  // bit s % 64 of quarter s / 64, little-endian
  }
}

int DetectVectorLevel() {
  __builtin_cpu_init();
  // Level 3 requires all three features because the AVX-512 functions are compiled for all three
  // together.
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vbmi")) {
    return 3;
  }
  if (__builtin_cpu_supports("avx2")) return 2;
  // Level 0 rules out only the SSSE3 shuffles; FindSymbolWith and MaskedSetWith still use SSE2
  // there.
  return __builtin_cpu_supports("ssse3") ? 1 : 0;
}

#endif

}  // namespace

namespace {

uint32_t OpenFrequenciesScalar(const uint8_t* states, int n, const uint8_t masked[32],
                               uint8_t* open, uint32_t* groupSums) {
  uint32_t total = 0;
  for (int i = 0, g = 0; i < n; i += kGroup, ++g) {
    uint32_t s = 0;
    // Runs to the end of the group, not to n, so the unused tail of open is zeroed; states past n
    // are not read.
    for (int j = i; j < i + kGroup; ++j) {
      uint8_t f = 0;
      if (j < n) {
        const uint8_t symbol = states[kStateBytes * j];
        if ((masked[symbol >> 3] & (1u << (symbol & 7))) == 0) f = states[kStateBytes * j + 1];
      }
      open[j] = f;
      s += f;
    }
    groupSums[g] = s;
    total += s;
  }
  return total;
}

}  // namespace

// The level must not exceed what the processor supports, or the AVX-512 walk would fault on an
// illegal instruction. Lower levels share the SSE2 loop, which reads 48 bytes a step, so states
// must be readable up to a multiple of 8.
int FindSymbolWith(int level, const uint8_t* states, int n, uint8_t symbol) {
#ifdef PARTEXA_PPM_X86
  if (level >= 3) return FindSymbolAvx512(states, n, symbol);
  // Eight states are 48 bytes; their symbols are bits 0, 6, ..., 42 of the
  // comparison mask of three loads.
  const __m128i key = _mm_set1_epi8(static_cast<char>(symbol));
  for (int i = 0; i < n; i += 8) {
    const uint8_t* b = states + kStateBytes * i;
    const auto hits = [&](int at) {
      // Widened to 64 bits here because the results are shifted by up to 32 when they are joined.
      return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(
          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at)), key))));
    };
    // The constant keeps only symbol positions, dropping matches in the frequency and the other
    // bytes of a state.
    const uint64_t m = (hits(0) | hits(16) << 16 | hits(32) << 32) & 0x041041041041ull;
    if (m != 0) {
      // Bit 18 gives state 3 of this step. As in the wide search, a hit past n counts as not
      // found.
      const int j = i + __builtin_ctzll(m) / kStateBytes;
      return j < n ? j : n;
    }
  }
  return n;
#else
  (void)level;
  for (int i = 0; i < n; ++i) {
    if (states[kStateBytes * i] == symbol) return i;
  }
  return n;
#endif
}

int FindSymbol(const uint8_t* states, int n, uint8_t symbol) {
  return FindSymbolWith(VectorLevel(), states, n, symbol);
}

void MaskedSetWith(int level, const uint8_t* stamps, uint8_t stamp, uint8_t set[32]) {
#ifdef PARTEXA_PPM_X86
  if (level >= 3) return MaskedSetAvx512(stamps, stamp, set);
  const __m128i key = _mm_set1_epi8(static_cast<char>(stamp));
  for (int b = 0; b < 16; ++b) {
    const uint32_t m = static_cast<uint32_t>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(stamps + 16 * b)), key)));
    // Bit j of the mask stands for stamp 16 * b + j, so the low byte comes first.
    set[2 * b] = static_cast<uint8_t>(m);
    set[2 * b + 1] = static_cast<uint8_t>(m >> 8);
  }
#else
  (void)level;
  for (int b = 0; b < 32; ++b) {
    uint8_t v = 0;
    for (int k = 0; k < 8; ++k) v = static_cast<uint8_t>(v | (stamps[8 * b + k] == stamp ? 1u << k : 0u));
    set[b] = v;
  }
#endif
}

void MaskedSet(const uint8_t* stamps, uint8_t stamp, uint8_t set[32]) {
  MaskedSetWith(VectorLevel(), stamps, stamp, set);
}

int VectorLevel() {
#ifdef PARTEXA_PPM_X86
  // A function-local static is initialised once, even with several threads calling, so the
  // processor is queried a single time.
  static const int level = DetectVectorLevel();
  return level;
#else
  return 0;
#endif
}

// Any level below 1 falls through to the scalar loop, as does every level on other processors. The
// room needed in open and groupSums depends on the walk chosen; rounding n up to 32 states covers
// them all.
uint32_t OpenFrequenciesWith(int level, const uint8_t* states, int n, const uint8_t masked[32],
                             uint8_t* open, uint32_t* groupSums) {
#ifdef PARTEXA_PPM_X86
  if (level >= 3) return OpenFrequenciesAvx512(states, n, masked, open, groupSums);
  if (level == 2) return OpenFrequenciesAvx2(states, n, masked, open, groupSums);
  if (level == 1) return OpenFrequenciesSsse3(states, n, masked, open, groupSums);
#else
  (void)level;
#endif
  return OpenFrequenciesScalar(states, n, masked, open, groupSums);
}

uint32_t OpenFrequencies(const uint8_t* states, int n, const uint8_t masked[32], uint8_t* open,
                         uint32_t* groupSums) {
  return OpenFrequenciesWith(VectorLevel(), states, n, masked, open, groupSums);
}

uint32_t OpenSumWith(int level, const uint8_t* states, int n, const uint8_t masked[32], int at,
                     uint32_t* through) {
#ifdef PARTEXA_PPM_X86
  if (level >= 3) return OpenSumAvx512(states, n, masked, at, through);
#endif
  // Room for 256 states, so n must not exceed that; 256 is a multiple of 32, so the widest step
  // still fits.
  uint8_t open[256];
  uint32_t groupSums[256 / kGroup];
  const uint32_t total = OpenFrequenciesWith(level, states, n, masked, open, groupSums);
  uint32_t sum = 0;
  // Caps `at` to the last state; with n = 0 it becomes -1, both loops are skipped and *through is
  // 0.
  const int last = std::min(at, n - 1);
  const int group = last / kGroup;
  // Whole groups before the one holding `last` come from their sums, the rest state by state: for
  // last = 40 that is groups 0 and 1, then states 32..40.
  for (int g = 0; g < group; ++g) sum += groupSums[g];
  for (int i = group * kGroup; i <= last; ++i) sum += open[i];
  *through = sum;
  return total;
}

uint32_t OpenSum(const uint8_t* states, int n, const uint8_t masked[32], int at, uint32_t* through) {
  return OpenSumWith(VectorLevel(), states, n, masked, at, through);
}

}  // namespace partexa::ppm::scan
