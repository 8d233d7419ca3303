// Vector walks over a context's array of 6-byte states (symbol, frequency,
// successor). They compute exactly what the plain loops of the coder compute;
// only the speed differs. Each may read up to 192 bytes past the last state,
// which the arena's slack keeps inside the allocation.
#pragma once

#include <cstdint>

namespace partexa::ppm::scan {

constexpr int kStateBytes = 6;
constexpr int kGroup = 16;  // states per group of OpenFrequencies

// Index of the first of the n states holding `symbol`, or n when none does.
int FindSymbol(const uint8_t* states, int n, uint8_t symbol);

// The masked symbols as a 256-bit set: bit s of the 32 bytes is set when
// stamps[s] == stamp.
void MaskedSet(const uint8_t* stamps, uint8_t stamp, uint8_t set[32]);

// For each of the n (1..256) states: open[i] = its frequency, or 0 when its
// symbol is in `masked`. Entries from n up to the next multiple of kGroup are
// 0; so may be those of the next group, and its groupSums entry (open[] and
// groupSums[] have room for 256 states). groupSums[g] is the sum of open[]
// over group g. Returns the sum of all. It uses AVX-512 (with VBMI), AVX2 or
// SSSE3 where the processor has them, otherwise a plain loop.
uint32_t OpenFrequencies(const uint8_t* states, int n, const uint8_t masked[32], uint8_t* open,
                         uint32_t* groupSums);

// The sum of the open frequencies of the n states (as OpenFrequencies
// returns it), and in *through the sum over states 0..at (all of them when
// at >= n). The coder's encoder needs no more than these two.
uint32_t OpenSum(const uint8_t* states, int n, const uint8_t masked[32], int at, uint32_t* through);

// The vector instructions this processor has for OpenFrequencies: 3
// (AVX-512 with VBMI), 2 (AVX2), 1 (SSSE3) or 0 (none), and OpenFrequencies with a given level (at most
// VectorLevel(); 0 is the plain loop).
int VectorLevel();
uint32_t OpenFrequenciesWith(int level, const uint8_t* states, int n, const uint8_t masked[32],
                             uint8_t* open, uint32_t* groupSums);
uint32_t OpenSumWith(int level, const uint8_t* states, int n, const uint8_t masked[32], int at,
                     uint32_t* through);
int FindSymbolWith(int level, const uint8_t* states, int n, uint8_t symbol);
void MaskedSetWith(int level, const uint8_t* stamps, uint8_t stamp, uint8_t set[32]);

}  // namespace partexa::ppm::scan
