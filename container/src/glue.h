// The two outside services of the container kept behind small functions:
// the PPM coder and the block cipher.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace partexa::container_glue {

// PPM: output length, or 0 on failure. Never throw.
int32_t PpmCompressBlock(const uint8_t* data, int32_t length, uint8_t* output, int32_t capacity,
                         int megabytes, int order);
int32_t PpmDecompressBlock(const uint8_t* data, int32_t length, uint8_t* output, int32_t capacity);

// Encrypts or decrypts n bytes in place with a fresh cipher keyed from the
// password; same length, same starting chain state for every buffer.
void EncryptInPlace(const std::string& password, uint8_t* data, size_t n);
void DecryptInPlace(const std::string& password, uint8_t* data, size_t n);

}  // namespace partexa::container_glue
