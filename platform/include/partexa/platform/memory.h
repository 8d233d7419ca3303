// Memory helpers: a wipe the compiler cannot remove, and a string for
// secrets that wipes itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace partexa {

// Overwrites n bytes with zeros; never optimised away.
void SecureWipe(void* p, std::size_t n) noexcept;

// Overwrites the whole buffer of the string, also what lies beyond its
// length (left there by a shorter assignment or a pop_back), then empties it.
inline void SecureWipe(std::string& s) noexcept {
  s.resize(s.capacity());  // within the capacity: no new buffer, no throw
  SecureWipe(s.data(), s.size());
  s.clear();
}
template <typename T>
inline void SecureWipe(std::vector<T>& v) noexcept {
  SecureWipe(v.data(), v.size() * sizeof(T));
}

// Overwrites the whole buffer of a byte vector, also what lies beyond its
// size (left there by a shorter block or a clear()), then empties it.
inline void SecureWipeBuffer(std::vector<uint8_t>& v) noexcept {
  v.resize(v.capacity());  // within the capacity: no new buffer, no throw
  SecureWipe(v.data(), v.size());
  v.clear();
}

// Wipes a buffer that may hold secret bytes (SecureWipeBuffer) when the scope
// ends, however it ends:
//   std::vector<uint8_t> plain;
//   const WipeOnExit wipePlain(plain, container.IsProtected());
class WipeOnExit {
 public:
  explicit WipeOnExit(std::vector<uint8_t>& buffer, bool wipe = true) : buffer_(buffer), wipe_(wipe) {}
  ~WipeOnExit() {
    if (wipe_) SecureWipeBuffer(buffer_);
  }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::vector<uint8_t>& buffer_;
  bool wipe_;
};

// A text that holds a secret (a password): its bytes are wiped when it is
// replaced, moved from or destroyed. Copies are wiped in their turn.
//   SecretString password(PasswordBytes(text, 16));  // the temporary is wiped
//   Use(password.Str());
// Growing it through Str() can leave a copy in the old buffer: Reserve first.
class SecretString {
 public:
  SecretString() = default;
  // Takes the text; the argument's buffer is wiped (pass a temporary, or
  // wipe the original yourself).
  explicit SecretString(std::string text) : text_(text) { SecureWipe(text); }
  SecretString(const SecretString& other) : text_(other.text_) {}
  SecretString(SecretString&& other) : text_(other.text_) { other.Clear(); }
  SecretString& operator=(const SecretString& other) {
    if (this != &other) Assign(other.text_);
    return *this;
  }
  SecretString& operator=(SecretString&& other) {
    if (this != &other) {
      Assign(other.text_);
      other.Clear();
    }
    return *this;
  }
  ~SecretString() { SecureWipe(text_); }

  // Replaces the text; the old bytes and the argument's buffer are wiped.
  void Assign(std::string text) {
    SecureWipe(text_);
    text_.assign(text);
    SecureWipe(text);
  }
  void Clear() noexcept { SecureWipe(text_); }
  // Room for `n` bytes, so that appending up to them moves nothing.
  void Reserve(std::size_t n) {
    if (n <= text_.capacity()) return;
    std::string bigger;
    bigger.reserve(n);
    bigger.assign(text_);
    SecureWipe(text_);
    text_.swap(bigger);
  }

  const std::string& Str() const { return text_; }
  std::string& Str() { return text_; }
  bool Empty() const { return text_.empty(); }
  std::size_t Size() const { return text_.size(); }

 private:
  std::string text_;
};

}  // namespace partexa
