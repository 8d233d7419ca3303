// What the tests of protected sets share: random contents and amounts.
#pragma once

#include <cstddef>
#include <random>
#include <string>

#include "partexa/pieceset/repair.h"

namespace partexa::recovery_test {

// `n` bytes that do not compress, the same for the same seed.
inline std::string Random(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

inline RecoveryAmount Count(int n) { return RecoveryAmount{RecoveryAmount::Kind::Count, n}; }

}  // namespace partexa::recovery_test
