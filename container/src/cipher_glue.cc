#include "partexa/crypto/cipher.h"

#include "glue.h"

namespace partexa::container_glue {

// Every buffer is an independent message: a fresh cipher keyed from the
// password, run once in place, then destroyed (which wipes its key material).
void EncryptInPlace(const std::string& password, uint8_t* data, size_t n) {
  crypto::TCipher_Rijndael cipher(password, nullptr);
  cipher.EncryptBuffer(data, data, static_cast<int32_t>(n));
}

void DecryptInPlace(const std::string& password, uint8_t* data, size_t n) {
  crypto::TCipher_Rijndael cipher(password, nullptr);
  cipher.DecryptBuffer(data, data, static_cast<int32_t>(n));
}

}  // namespace partexa::container_glue
