// Vector walks over a context's array of 6-byte states (symbol, frequency,
// successor). They compute exactly what the plain loops of the coder compute;
// only the speed differs. Each may read up to 96 bytes past the last state,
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
// 0. groupSums[g] is the sum of open[] over group g. Returns the sum of all.
// It uses SSSE3 where the processor has it, otherwise OpenFrequenciesScalar.
uint32_t OpenFrequencies(const uint8_t* states, int n, const uint8_t masked[32], uint8_t* open,
                         uint32_t* groupSums);
uint32_t OpenFrequenciesScalar(const uint8_t* states, int n, const uint8_t masked[32],
                               uint8_t* open, uint32_t* groupSums);

}  // namespace partexa::ppm::scan
