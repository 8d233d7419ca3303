// Packing a source into a temporary container before it is cut (the
// unpacking of a packed set is in unpack.cc).
#include "partexa/pieceset/staging.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "cleanup.h"
#include "partexa/pieceset/messages.h"
#include "partexa/container/file_stream.h"
#include "partexa/container/format.h"
#include "partexa/container/levels.h"
#include "partexa/platform/atomic_file.h"
#include "partexa/platform/cancel.h"
#include "partexa/platform/file.h"
#include "partexa/platform/memory.h"
#include "partexa/platform/sweep.h"
#include "packing.h"
#include "set_steps.h"

namespace partexa {

// The position in this table is the level index that callers pass to StageSource, and the value
// there is the code the container takes. Index 0 stores without compression and index 4 gives
// clBzip2Fast, so moving an entry changes what an index already in use means.
const std::array<uint8_t, kStagingLevelCount> StagingLevelTable = {
    clNone,      clZlibFast,    clZlibNormal, clZlibMax,   clBzip2Fast,
    clBzip2Normal, clBzip2Max, clPpmFast,    clPpmNormal, clPpmMax,
    clZstdFast,  clZstdNormal,  clZstdMax,
};

// The reverse lookup. A code that is not in the table gives kStagingLevelCount, one past the last
// index, which StageSource refuses.
uint8_t StagingLevelIndex(uint8_t levelCode) {
  const auto* it = std::find(StagingLevelTable.begin(), StagingLevelTable.end(), levelCode);
  return static_cast<uint8_t>(it - StagingLevelTable.begin());
}

namespace {

using Kind = PieceSetError::Kind;

}  // namespace

void TObjProc::StagingProgressHandler(TPLXBaseStream* /*sender*/, double percent) {
  if (!Sink) return;
  // Clamping comes before rounding, so the sink gets a whole number from 0 to 100: 99.6 becomes
  // 100, and 100.4 stays 100.
  Sink->SetPosition(static_cast<int>(std::lround(std::clamp(percent, 0.0, 100.0))));
  Sink->Show();
}

std::string StageSource(const std::string& sourcePath, uint8_t levelIndex, const std::string& password,
                        ProgressSink* sink, const CancelToken* cancel) {
  if (levelIndex >= kStagingLevelCount) {
    throw PieceSetError(Kind::Refused, sourcePath,
                        "invalid compression level index " + std::to_string(levelIndex) + " (0 to " +
                            std::to_string(kStagingLevelCount - 1) + ")");
  }
  const uint8_t level = StagingLevelTable[levelIndex];
  if (!password.empty() && level == clNone) {
    throw PieceSetError(Kind::Refused, sourcePath,
                        "a password needs a compressing level: data stored without compression cannot be protected");
  }
  // Declared outside the try block, so it still holds the temporary file's path while the handlers
  // below throw.
  detail::FilesToRemove cleanup;
  std::string path;
  try {
    UniqueFile staging = CreateTempFile("stage");
    path = staging.path;
    cleanup.Add(path);
    // The descriptor is given up here because the container opens the same file itself, by its
    // path.
    staging.fd.Reset();
    TObjProc context(sink);
    TPLXFileStream container(path, fmCreate, password, level, 0);
    // The container reports progress at every step of its copy: a
    // cancellation stops it there.
    container.OnProgress = [&context, cancel](TPLXBaseStream* sender, double percent) {
      CheckCancel(cancel);
      context.StagingProgressHandler(sender, percent);
    };
    container.LoadFromFile(sourcePath);
    // Catches a cancellation that came after the last progress report.
    CheckCancel(cancel);
    // Closed inside the try block, so a failure while closing is reported under the source's path
    // and no path is returned.
    container.Close();
  } catch (const EPLXStreamError& e) {
    detail::ThrowPackingFailure(e, sourcePath);
  } catch (...) {
    detail::RethrowAsPieceSetError(sourcePath);
  }
  if (sink) sink->SetPosition(0);
  // From here the temporary file belongs to the caller, who must delete it.
  cleanup.Dismiss();
  return path;
}

}  // namespace partexa
