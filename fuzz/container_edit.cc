// Purpose: edits of hostile containers. The first 6 bytes choose a write
// (position and length) and a new size, the rest is the container. When the
// container reads cleanly (on one thread) and the edits succeed, reopening
// it and reading it on two threads (the block pipeline, for containers of
// several blocks) must give exactly the edited content. The thread counts
// are fixed, so that an input takes the same path on every machine.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "partexa/container/plx_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace partexa;
  if (size < 6 || size > (1u << 20)) return 0;
  const uint32_t writeAt = static_cast<uint32_t>(data[0]) << 10 | static_cast<uint32_t>(data[1]) << 2;
  const uint32_t writeLen = 1 + (static_cast<uint32_t>(data[2]) << 4);
  const uint32_t sizeCtl = static_cast<uint32_t>(data[3]) << 8 | data[4];
  const bool resizeFirst = data[5] & 1;
  MemoryStream ms(std::vector<uint8_t>(data + 6, data + size));
  std::vector<uint8_t> model;
  try {
    TPLXStream s(&ms, false, "", clNone, 0);
    if (s.CompressionLevel() == clNone) return 0;
    s.SetThreads(1);
    MemoryStream plain;
    s.SaveToStream(&plain, false);
    model = plain.Data();
  } catch (const EPLXStreamError&) {
    return 0;
  } catch (const StreamError&) {
    return 0;
  }
  try {
    TPLXStream s(&ms, false, "", clNone, 0);
    const uint32_t newSize = static_cast<uint32_t>(model.size()) * (sizeCtl & 1) + (sizeCtl >> 1);
    std::vector<uint8_t> bytes(writeLen);
    for (uint32_t i = 0; i < writeLen; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + data[0]);
    auto doWrite = [&] {
      s.Seek(static_cast<int32_t>(writeAt), SeekOrigin::Beginning);
      s.WriteBuffer(bytes.data(), static_cast<int32_t>(writeLen));
      if (model.size() < writeAt + writeLen) model.resize(writeAt + writeLen, 0);
      std::copy(bytes.begin(), bytes.end(), model.begin() + writeAt);
    };
    auto doResize = [&] {
      s.SetSize(static_cast<int32_t>(newSize));
      model.resize(newSize, 0);
    };
    if (resizeFirst) {
      doResize();
      doWrite();
    } else {
      doWrite();
      doResize();
    }
  } catch (const EPLXStreamError&) {
    return 0;
  } catch (const StreamError&) {
    return 0;
  }
  TPLXStream again(&ms, false, "", clNone, 0);
  again.SetThreads(2);
  MemoryStream out;
  again.SaveToStream(&out, false);
  if (out.Data() != model) std::abort();
  return 0;
}
