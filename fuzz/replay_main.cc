// Replay driver for the fuzz targets when libFuzzer is not available.
// Runs every file of the given corpus folders, then --runs=N deterministic
// inputs: random bytes and single-byte mutations / truncations of the corpus.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Loads all the corpus files into memory, hands each unchanged to the linked target, then feeds it
// inputs made from one fixed-seed generator. The target's return value is ignored, so a failure
// shows only when the target ends the process. The closing count is printed only if every input
// got through.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  long runs = 1000;
  std::vector<std::vector<uint8_t>> corpus;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--runs=", 0) == 0) {
      runs = std::stol(arg.substr(7));
      continue;
    }
    std::filesystem::path p(arg);
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(p)) {
      for (auto& e : std::filesystem::directory_iterator(p))
        if (e.is_regular_file()) files.push_back(e.path());
    } else if (std::filesystem::is_regular_file(p)) {
      files.push_back(p);
    }
    // Directory iteration order is unspecified; sorting keeps corpus indexes stable, so the same
    // seed picks the same files.
    std::sort(files.begin(), files.end());
    for (auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  for (auto& c : corpus) LLVMFuzzerTestOneInput(c.data(), c.size());

  std::mt19937_64 rng(0x5eed1234u);
  std::vector<uint8_t> buf;
  for (long r = 0; r < runs; ++r) {
    // With a corpus, runs 0, 4, 8 and so on are purely random: 250 of the default 1000.
    if (!corpus.empty() && (r % 4) != 0) {
      buf = corpus[rng() % corpus.size()];
      int edits = 1 + static_cast<int>(rng() % 4);
      // A truncation can leave nothing, and the modulo by size below needs at least one byte.
      for (int e = 0; e < edits && !buf.empty(); ++e) {
        switch (rng() % 3) {
          case 0: buf[rng() % buf.size()] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
          case 1: buf[rng() % buf.size()] = static_cast<uint8_t>(rng()); break;
          case 2: buf.resize(rng() % (buf.size() + 1)); break;
        }
      }
    } else {
      buf.resize(rng() % 512);
      for (auto& b : buf) b = static_cast<uint8_t>(rng());
    }
    LLVMFuzzerTestOneInput(buf.data(), buf.size());
  }
  std::printf("replayed %zu corpus inputs and %ld generated inputs\n", corpus.size(), runs);
  return 0;
}
