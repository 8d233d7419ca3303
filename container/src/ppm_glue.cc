/*
 * Forwards block compression and decompression to the ppm library with arguments and result
 * unchanged; decompression takes neither a memory size nor a model order.
 */
#include "partexa/ppm/ppm.h"

#include "glue.h"

namespace partexa::container_glue {

int32_t PpmCompressBlock(const uint8_t* data, int32_t length, uint8_t* output, int32_t capacity, int megabytes,
                         int order) {
  return ppm::PpmCompress(data, length, output, capacity, megabytes, order);
}

int32_t PpmDecompressBlock(const uint8_t* data, int32_t length, uint8_t* output, int32_t capacity) {
  return ppm::PpmDecompress(data, length, output, capacity);
}

}  // namespace partexa::container_glue
