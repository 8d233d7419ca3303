// Cutting a file into a piece set beside it.
#include <fcntl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "cleanup.h"
#include "partexa/container/format.h"
#include "partexa/container/levels.h"
#include "partexa/pieceset/pieceset.h"
#include "partexa/pieceset/repair.h"
#include "partexa/pieceset/staging.h"
#include "partexa/platform/atomic_file.h"
#include "partexa/platform/file.h"
#include "partexa/platform/memory.h"

namespace partexa {

namespace {

using Kind = PieceSetError::Kind;

constexpr int64_t kFormatLimit = int64_t{1} << 31;  // sizes are signed 32-bit

// The file whose bytes are distributed over the pieces: the source itself,
// or a temporary file made from it (deleted when cutting is over).
struct CutFile {
  std::string Path;
  bool Temporary = false;
};

// Refuses what would make a set that cannot be joined as asked: a password
// on data that is not packed into a protected container.
void RefuseUnprotectable(const SplitRequest& request) {
  if (request.Password.empty()) return;
  if (!request.Compress || (request.LevelIndex < kStagingLevelCount && StagingLevelTable[request.LevelIndex] == clNone)) {
    throw PieceSetError(Kind::Refused, request.SourcePath,
                        "a password needs a compressing level: a set stored without compression cannot be protected");
  }
}

CutFile PrepareCutFile(const SplitRequest& request, ProgressSink* progress) {
  if (!request.Compress) return CutFile{request.SourcePath, false};
  std::string password = PasswordBytes(request.Password, kMaxSplitPasswordLength);
  try {
    CutFile cut{StageSource(request.SourcePath, request.LevelIndex, password, progress), true};
    SecureWipe(password);
    return cut;
  } catch (...) {
    SecureWipe(password);
    throw;
  }
}

// A set stored without compression whose data begins like a container
// would be taken for one by the joiner: such data goes into the set as it
// is, marked uncompressed.
bool LooksLikeContainer(FileStream& cut, int64_t cutSize) {
  if (cutSize < TPLXContainerHeader::kEncodedLength) return false;
  uint8_t head[4] = {};
  const int32_t got = cut.Read(head, 4);
  cut.Seek64(0, SeekOrigin::Beginning);
  return got == 4 && std::memcmp(head, "AACS", 4) == 0;
}

void RefuseOversized(const std::string& path, int64_t size) {
  if (size >= kFormatLimit) {
    throw PieceSetError(Kind::Refused, path,
                        path + ": the file is " + std::to_string(size) +
                            " bytes; piece sets hold files below 2 GiB (2147483648 bytes)");
  }
}

std::string ReportHead(const SplitRequest& request, const PieceSetHeader& header) {
  std::string r = "La division concluyo CORRECTAMENTE.\r\rArchivo : " + ExtractFileName(request.SourcePath) + "\r";
  r += "Tamaño : " + FormatMegabytes(header.SourceSize) + " MB\r";
  r += "NroBloques : " + std::to_string(header.PieceCount) + "\r";
  if (request.Compress) {
    r += "Comprimido : [SI]\r";
    r += "SizeCompress: " + FormatMegabytes(header.CutSize) + " MB\r";
    r += request.Password.empty() ? "Password : [NO]\r" : "Password : [SI]\r";
  } else {
    r += "Comprimido : [NO]\r";
  }
  r += "BLOQUES :\r";
  return r;
}

// Pieces kept open until they are flushed; beyond this, the oldest is flushed.
constexpr std::size_t kMaxUnflushed = 64;

// Writes every piece under a temporary name beside the source; the pieces
// take their names only once all of them are complete and on the disk (see
// CommitAll), so an older set of the same names stays whole until then.
std::string CutPieces(FileStream& in, const SplitRequest& request, const PieceSetHeader& header,
                      const std::string& folder, ProgressSink* progress) {
  const int32_t block = request.BlockSize;
  const std::string sourceName = ExtractFileName(request.SourcePath);
  std::string report = ReportHead(request, header);
  ::posix_fadvise(in.Handle(), 0, 0, POSIX_FADV_SEQUENTIAL);

  // One buffer for the whole piece, header included: one read and one write each.
  const int64_t cutSize = header.CutSize;
  std::vector<uint8_t> buffer(static_cast<std::size_t>(std::min<int64_t>(block, cutSize + HeaderSize)));
  header.EncodeTo(buffer.data());
  int64_t total = 0;
  std::vector<std::unique_ptr<AtomicFile>> pieces;  // removed again unless committed
  pieces.reserve(static_cast<std::size_t>(header.PieceCount));
  std::size_t sealed = 0;  // pieces before this one are flushed and closed
  for (int32_t i = 1; i <= header.PieceCount; ++i) {
    const int32_t offset = i == 1 ? HeaderSize : 0;
    const auto want = static_cast<int32_t>(std::min<int64_t>(block - offset, cutSize - total));
    const int32_t got = in.Read(buffer.data() + offset, want);
    if (got != want) {
      throw PieceSetError(Kind::Io, in.Path(),
                          in.Path() + ": the file changed while it was being cut (it ended after " +
                              std::to_string(total + got) + " of " + std::to_string(cutSize) + " bytes)");
    }
    const std::string name = PieceName(sourceName, i);
    pieces.push_back(std::make_unique<AtomicFile>(folder + name, sourceName));
    FileStream& piece = pieces.back()->Stream();
    piece.WriteBuffer(buffer.data(), offset + got);
    if (request.Observer) request.Observer->OnPiece(header, i, buffer.data(), offset + got, offset);
    // The disk starts on this piece at once; waiting for it comes later, for
    // many pieces together.
    ::sync_file_range(piece.Handle(), 0, 0, SYNC_FILE_RANGE_WRITE);
    if (pieces.size() - sealed > kMaxUnflushed) pieces[sealed++]->Seal();

    total += got;
    if (progress) progress->SetPosition(static_cast<int>(std::nearbyint(100.0 * total / cutSize)));
    report += "   Bloque(" + std::to_string(i) + ") " + name + "  Size : " + FormatMegabytes(got) + " MB\r";
  }
  std::vector<AtomicFile*> all;
  all.reserve(pieces.size());
  for (auto& piece : pieces) all.push_back(piece.get());
  CommitAll(all);
  return report;
}

// Pieces of an older, longer set that follow the new set's last piece: the
// joiner ignores them (the header gives the count), the user may remove them.
std::vector<std::string> StalePiecesAfter(const std::string& folder, const std::string& sourceName, int32_t count) {
  std::vector<std::string> stale;
  for (int32_t i = count + 1; FileExists(folder + PieceName(sourceName, i)); ++i) {
    stale.push_back(folder + PieceName(sourceName, i));
  }
  return stale;
}

}  // namespace

SplitOutcome SplitFile(const SplitRequest& request, ProgressSink* progress) {
  const int32_t block = request.BlockSize;
  if (block < HeaderSize + 1) {
    throw PieceSetError(Kind::Refused, request.SourcePath,
                        "invalid block size " + std::to_string(block) +
                            " bytes: a block holds the 17-byte header and at least one byte of data, "
                            "so it must be 18 bytes or more");
  }
  detail::RefuseNonRegularFile(request.SourcePath);
  RefuseUnprotectable(request);
  try {
    int64_t sourceSize = 0;
    {
      FileStream source(request.SourcePath, fmOpenRead | fmShareDenyWrite);
      sourceSize = source.GetSize();
    }
    RefuseOversized(request.SourcePath, sourceSize);
    const std::string folder = ExtractFilePath(request.SourcePath);

    const CutFile cut = PrepareCutFile(request, progress);
    detail::FilesToRemove temporary;
    if (cut.Temporary) temporary.Add(cut.Path);

    FileStream in(cut.Path, fmOpenRead | fmShareDenyWrite);
    const int64_t cutSize = in.GetSize();
    RefuseOversized(cut.Path, cutSize);

    SplitOutcome outcome;
    if (block > cutSize) {
      outcome.Result = SplitFileTooSmall;
      return outcome;
    }
    if (block > MaxBlockSize) {
      outcome.Result = SplitBlockTooLarge;
      return outcome;
    }

    PieceSetHeader header;
    header.PieceCount = static_cast<int32_t>((cutSize + HeaderSize + block - 1) / block);
    header.SourceSize = static_cast<int32_t>(sourceSize);
    header.CutSize = static_cast<int32_t>(cutSize);
    header.Compressed = request.Compress ? 1 : 0;
    if (request.Compress && StagingLevelTable[request.LevelIndex] == clNone && LooksLikeContainer(in, cutSize)) {
      header.Compressed = 0;
    }
    header.HasPassword = request.Password.empty() ? 0 : 1;

    // Checksums and recovery pieces of an earlier set of this name would
    // not match the new pieces.
    RemoveSetProtection(folder, ExtractFileName(request.SourcePath));
    outcome.Report = CutPieces(in, request, header, folder, progress);
    outcome.StalePieces = StalePiecesAfter(folder, ExtractFileName(request.SourcePath), header.PieceCount);
    return outcome;
  } catch (...) {
    detail::RethrowAsPieceSetError(request.SourcePath);
  }
}

}  // namespace partexa
