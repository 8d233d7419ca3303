// How many worker threads pack and unpack container blocks.
#pragma once

#include <cstdint>

namespace partexa {

// Memory one worker needs at `level`: the coder's model or working memory
// plus the blocks it holds in flight (about 100 MB for ppm-max, 225 MB for
// zstd-max).
int64_t WorkerMemoryForLevel(uint8_t level);

// The number of online cores, capped so that the workers of `level` take at
// most half of the memory the system has available; at least 1.
int DefaultThreadCount(uint8_t level);

// The thread count of containers that were given none (0: DefaultThreadCount,
// the initial setting). A front end sets it once from its options.
void SetThreadCountSetting(int threads);
int ThreadCountSetting();

// `requested` if above 0, else the setting, else DefaultThreadCount(level).
int ResolveThreadCount(int requested, uint8_t level);

}  // namespace partexa
