// Compresses a file in 1 MiB blocks the way the container does, or expands
// such a file again, so that whole runs can be timed beside other tools.
//   ppm_block_tool c MEGABYTES ORDER IN OUT
//   ppm_block_tool d IN OUT
// The packed file is a sequence of (plain length, stream length, stream),
// lengths as 32-bit little-endian. On exit the peak resident size is printed
// to standard error as "peak_rss_kb: N".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "partexa/ppm/coder.h"

namespace {

constexpr size_t kBlock = 1 << 20;

std::vector<uint8_t> ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void PrintPeak() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) {
      std::fprintf(stderr, "peak_rss_kb: %ld\n", std::strtol(line.c_str() + 6, nullptr, 10));
    }
  }
}

int Fail(const char* what) {
  std::fprintf(stderr, "ppm_block_tool: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Fail("usage: c MB ORDER IN OUT | d IN OUT");
  partexa::ppm::PpmCoder coder;
  std::vector<uint8_t> packed;
  if (std::strcmp(argv[1], "c") == 0 && argc == 6) {
    const int megabytes = std::atoi(argv[2]);
    const int order = std::atoi(argv[3]);
    const std::vector<uint8_t> in = ReadAll(argv[4]);
    std::vector<uint8_t> area;
    for (size_t off = 0; off < in.size(); off += kBlock) {
      const size_t n = std::min(kBlock, in.size() - off);
      area.assign(n + n / 20 + 50, 0);
      const int32_t got = coder.Compress(in.data() + off, static_cast<int32_t>(n), area.data(),
                                         static_cast<int32_t>(area.size()), megabytes, order);
      if (got <= 0) return Fail("compression failed");
      Put32(packed, static_cast<uint32_t>(n));
      Put32(packed, static_cast<uint32_t>(got));
      packed.insert(packed.end(), area.begin(), area.begin() + got);
    }
    std::ofstream(argv[5], std::ios::binary)
        .write(reinterpret_cast<const char*>(packed.data()), static_cast<std::streamsize>(packed.size()));
  } else if (std::strcmp(argv[1], "d") == 0 && argc == 4) {
    const std::vector<uint8_t> in = ReadAll(argv[2]);
    std::vector<uint8_t> out;
    std::vector<uint8_t> area;
    for (size_t off = 0; off + 8 <= in.size();) {
      const uint32_t plain = Get32(&in[off]);
      const uint32_t stored = Get32(&in[off + 4]);
      off += 8;
      if (stored > in.size() - off) return Fail("truncated input");
      area.assign(plain, 0);
      const int32_t got = coder.Decompress(in.data() + off, static_cast<int32_t>(stored),
                                           area.data(), static_cast<int32_t>(plain));
      if (got != static_cast<int32_t>(plain)) return Fail("decompression failed");
      out.insert(out.end(), area.begin(), area.end());
      off += stored;
    }
    std::ofstream(argv[3], std::ios::binary)
        .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  } else {
    return Fail("usage: c MB ORDER IN OUT | d IN OUT");
  }
  PrintPeak();
  return 0;
}
