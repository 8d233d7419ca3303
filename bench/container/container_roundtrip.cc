// container_roundtrip LEVEL SOURCE BOX OUTPUT
// Packs SOURCE into the container file BOX at LEVEL (LoadFromFile), closes
// it, reopens it and unpacks it into OUTPUT (SaveToFile): the work a split
// and a join do through the container.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "partexa/container/file_stream.h"

int main(int argc, char** argv) {
  using namespace partexa;
  if (argc != 5) {
    std::fprintf(stderr, "usage: container_roundtrip LEVEL SOURCE BOX OUTPUT\n");
    return 2;
  }
  try {
    const auto level = static_cast<uint8_t>(std::atoi(argv[1]));
    {
      TPLXFileStream box(argv[3], fmCreate, "", level, 0);
      box.LoadFromFile(argv[2]);
      box.Close();
    }
    TPLXFileStream box(argv[3], fmOpenReadWrite, "", clNone, 0);
    box.SaveToFile(argv[4]);
    box.Close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "container_roundtrip: %s\n", e.what());
    return 1;
  }
  return 0;
}
