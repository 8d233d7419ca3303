// Memory helpers: a wipe the compiler cannot remove.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace partexa {

// Overwrites n bytes with zeros; never optimised away.
void SecureWipe(void* p, std::size_t n) noexcept;

inline void SecureWipe(std::string& s) noexcept {
  SecureWipe(s.data(), s.size());
  s.clear();
}
template <typename T>
inline void SecureWipe(std::vector<T>& v) noexcept {
  SecureWipe(v.data(), v.size() * sizeof(T));
}

}  // namespace partexa
