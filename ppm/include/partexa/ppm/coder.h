// One PPM coder: arena, model, tables and range-coder registers in a single
// object. Separate objects share nothing, so they may run on different
// threads at once and still produce the same bytes.
#pragma once

#include <cstdint>
#include <memory>

namespace partexa::ppm {

class PpmCoder {
 public:
  PpmCoder();
  ~PpmCoder();
  PpmCoder(const PpmCoder&) = delete;
  PpmCoder& operator=(const PpmCoder&) = delete;

  // Same contracts as PpmCompress / PpmDecompress.
  int32_t Compress(const uint8_t* data, int32_t length, uint8_t* output, int32_t outputCapacity,
                   int megabytes, int order);
  int32_t Decompress(const uint8_t* data, int32_t length, uint8_t* output,
                     int32_t outputCapacity);

  // How many times the model was thrown away and rebuilt during the last call
  // because its arena was exhausted.
  uint32_t Restarts() const;

 private:
  class Model;
  std::unique_ptr<Model> model_;
};

}  // namespace partexa::ppm
