/*
 * Wipes memory in a way the compiler will not optimise away.
 */
#include "partexa/platform/memory.h"

#include <cstring>

namespace partexa {

void SecureWipe(void* p, std::size_t n) noexcept {
  if (p == nullptr || n == 0) return;
  explicit_bzero(p, n);
}

}  // namespace partexa
