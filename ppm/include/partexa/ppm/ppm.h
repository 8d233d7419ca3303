// PPM compressor: buffer-to-buffer entry points.
#pragma once

#include <cstdint>

namespace partexa::ppm {

// Compresses `length` bytes of `data` into `output` (capacity `outputCapacity`,
// normally length + length / 20 + 50) with a model of `megabytes` MB (1..256)
// and order `order` (2..16). Returns the stream length, header included, or 0
// when the arena cannot be obtained or the stream would not fit. Never throws.
int32_t PpmCompress(const uint8_t* data, int32_t length, uint8_t* output, int32_t outputCapacity,
                    int megabytes, int order);

// Decodes one stream of `length` bytes into `output`, writing at most
// `outputCapacity` bytes (the plain length recorded for the block). Returns
// the number of bytes written, or 0 for a bad header or when the arena cannot
// be obtained. Never throws; any input is safe.
int32_t PpmDecompress(const uint8_t* data, int32_t length, uint8_t* output, int32_t outputCapacity);

}  // namespace partexa::ppm
