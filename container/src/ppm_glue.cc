#include "glue.h"

namespace partexa::container_glue {

// The PPM coder is not linked in yet: every PPM level fails cleanly.
int32_t PpmCompressBlock(const uint8_t*, int32_t, uint8_t*, int32_t, int, int) { return 0; }
int32_t PpmDecompressBlock(const uint8_t*, int32_t, uint8_t*, int32_t) { return 0; }

}  // namespace partexa::container_glue
