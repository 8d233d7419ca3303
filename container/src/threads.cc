#include "partexa/container/threads.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "partexa/container/levels.h"

namespace partexa {

namespace {

std::atomic<int> gSetting{0};

// MemAvailable from /proc/meminfo, or the free pages when it is missing.
int64_t AvailableMemory() {
  if (FILE* f = std::fopen("/proc/meminfo", "re")) {
    char line[256];
    long long kb = -1;
    while (std::fgets(line, sizeof line, f) != nullptr) {
      if (std::sscanf(line, "MemAvailable: %lld kB", &kb) == 1) break;
    }
    std::fclose(f);
    if (kb > 0) return static_cast<int64_t>(kb) * 1024;
  }
  const long pages = ::sysconf(_SC_AVPHYS_PAGES);
  const long size = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && size > 0 ? int64_t{pages} * size : 0;
}

}  // namespace

int64_t WorkerMemoryForLevel(uint8_t level) {
  // Two blocks in flight per worker, each with its plain bytes and payload,
  // beside the coder's own memory (the method table's).
  const int64_t blocks = int64_t{4} * BlockSizeForLevel(level);
  const LevelEntry* entry = FindLevel(level);
  return (entry ? entry->coderMemory : int64_t{1} << 20) + blocks;
}

int DefaultThreadCount(uint8_t level) {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  int threads = online > 0 ? static_cast<int>(std::min<long>(online, 1024)) : 1;
  const int64_t available = AvailableMemory();
  if (available > 0) {
    const int64_t fit = available / 2 / WorkerMemoryForLevel(level);
    threads = static_cast<int>(std::min<int64_t>(threads, std::max<int64_t>(fit, 1)));
  }
  return std::max(threads, 1);
}

void SetThreadCountSetting(int threads) { gSetting.store(threads > 0 ? threads : 0); }

int ThreadCountSetting() { return gSetting.load(); }

int ResolveThreadCount(int requested, uint8_t level) {
  if (requested > 0) return requested;
  const int setting = gSetting.load();
  return setting > 0 ? setting : DefaultThreadCount(level);
}

}  // namespace partexa
