// Rebuilding a file from its piece set.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "cleanup.h"
#include "partexa/pieceset/chosen_file.h"
#include "partexa/pieceset/foreign_set.h"
#include "partexa/pieceset/join_steps.h"
#include "partexa/pieceset/messages.h"
#include "partexa/pieceset/pieceset.h"
#include "partexa/pieceset/repair.h"
#include "partexa/pieceset/staging.h"
#include "set_steps.h"
#include "partexa/platform/atomic_file.h"
#include "partexa/platform/cancel.h"
#include "partexa/platform/sweep.h"
#include "partexa/platform/file.h"
#include "partexa/platform/memory.h"

namespace partexa {

namespace {

using Kind = PieceSetError::Kind;

}  // namespace

namespace detail {

JoinResult ReadChosenHeader(const std::string& chosenPath, SetHeader& header, int64_t& chosenSize,
                            HeaderProblem* problem) {
  RefuseNonRegularFile(chosenPath);
  HeaderProblem found;
  try {
    FileStream chosen(chosenPath, fmOpenRead | fmShareDenyWrite);
    chosenSize = chosen.GetSize();
    if (chosenSize < HeaderSize) {
      found.Fault = HeaderFault::TooShort;
      if (problem) *problem = found;
      return JoinNotPieceSet;
    }
    const SetHeaderRead read = ReadSetHeader(chosen, chosenSize, header, found);
    if (problem) *problem = found;
    switch (read) {
      case SetHeaderRead::NotPieceSet:
        return JoinNotPieceSet;
      case SetHeaderRead::Damaged:
        if (problem) return JoinNotPieceSet;
        throw WordedError(Kind::DamagedData, chosenPath, HeaderProblemWording(chosenPath, found));
      case SetHeaderRead::Ok:
        break;
    }
  } catch (const StreamError&) {
    throw WordedError(Kind::Io, chosenPath, Wording{&texts::FileChangedWhileRead, {chosenPath}});
  } catch (...) {
    RethrowAsPieceSetError(chosenPath);
  }
  return JoinOk;
}

}  // namespace detail

JoinResult LocatePieceSet(const std::string& chosenPath, LocatedPieceSet& set) {
  set = LocatedPieceSet{};
  int64_t size = 0;
  if (const JoinResult read = detail::ReadChosenHeader(chosenPath, set.Header, size); read != JoinOk) return read;
  set.PiecePaths.push_back(chosenPath);
  set.PieceSizes.push_back(size);
  PieceFinder finder;
  for (int32_t i = 2; i <= set.Header.PieceCount; ++i) {
    const std::string path = finder.Find(JoinPiecePath(chosenPath, i));
    const int64_t size = path.empty() ? -1 : FileSizeOf(path);
    if (size < 0) return JoinPieceMissing;
    set.PiecePaths.push_back(path);
    set.PieceSizes.push_back(size);
  }
  return JoinOk;
}

int64_t ExpectedPieceSize(const SetHeader& h, int32_t index) {
  if (!h.Extended || index < 1 || index > h.PieceCount) return -1;
  if (index < h.PieceCount) return h.BlockSize;
  return h.CutSize + h.Length - int64_t{h.PieceCount - 1} * h.BlockSize;
}

void CheckPieceSizes(const LocatedPieceSet& set) {
  const SetHeader& h = set.Header;
  const std::string& first = set.PiecePaths.front();
  if (h.Compressed == 0 && h.HasPassword != 0) {
    // Only a container can be protected: any password would "open" such a set.
    throw WordedError(Kind::DamagedData, first, Wording{&texts::HeaderPasswordWithoutContainer, {first}});
  }
  if (h.Compressed == 0 && h.CutSize != h.SourceSize) {
    throw WordedError(Kind::DamagedData, first,
                      Wording{&texts::HeaderSizesDisagree,
                              {first, std::to_string(h.SourceSize), std::to_string(h.CutSize)}});
  }
  if (h.Extended) {
    // Every piece but the last is exactly one block: any other size is a
    // piece cut short, grown, or from another set.
    for (std::size_t i = 0; i < set.PiecePaths.size(); ++i) {
      const auto index = static_cast<int32_t>(i + 1);
      const int64_t expected = ExpectedPieceSize(h, index);
      const int64_t size = set.PieceSizes[i];
      if (size == expected) continue;
      const std::string& path = set.PiecePaths[i];
      throw WordedError(Kind::DamagedData, path,
                        Wording{size < expected ? &texts::PieceTruncated : &texts::PieceTooLong,
                                {path, std::to_string(index), std::to_string(size), std::to_string(expected)}});
    }
    return;
  }
  int64_t data = -HeaderSize;
  for (std::size_t i = 0; i < set.PiecePaths.size(); ++i) {
    const int64_t size = set.PieceSizes[i];
    if (size < 0 || size > MaxBlockSize) {
      const std::string& path = set.PiecePaths[i];
      throw WordedError(Kind::DamagedData, path,
                        Wording{&texts::PieceAboveLargestBlock,
                                {path, std::to_string(i + 1), std::to_string(size), std::to_string(MaxBlockSize)}});
    }
    data += size;
  }
  if (data != h.CutSize) {
    const std::string& last = set.PiecePaths.back();
    throw WordedError(Kind::DamagedData, last,
                      Wording{data < h.CutSize ? &texts::SetIncomplete : &texts::SetDamaged,
                              {last, std::to_string(set.PiecePaths.size()), std::to_string(data),
                               std::to_string(h.CutSize)},
                              set.PiecePaths.size()});
  }
}

namespace {

// Pieces are copied in steps of this size, so that progress and memory stay
// bounded whatever the piece size.
constexpr int64_t kCopyStep = int64_t{64} << 20;

// Copies `count` bytes of piece `i`'s data from `offset` (within its data)
// onto `out` (null: reads only). Gives the bytes copied; fewer when the
// piece ended first.
int64_t CopyPieceData(const LocatedPieceSet& set, std::size_t i, int64_t offset, int64_t count, ByteStream* out,
                      std::vector<uint8_t>& buffer) {
  const std::string& path = set.PiecePaths[i];
  const int64_t skip = (i == 0 ? set.Header.Length : 0) + offset;
  FileStream piece(path, fmOpenRead | fmShareDenyWrite);
  ::posix_fadvise(piece.Handle(), skip, count, POSIX_FADV_SEQUENTIAL);
  int64_t got = 0;
  if (auto* file = dynamic_cast<FileStream*>(out)) {
    // File to file: the kernel copies.
    while (got < count) {
      const int64_t step = CopyFileRange(piece, skip + got, *file, std::min(kCopyStep, count - got));
      if (step <= 0) break;
      // Let the disk take the data while the next step is copied.
      ::sync_file_range(file->Handle(), 0, 0, SYNC_FILE_RANGE_WRITE);
      got += step;
    }
  } else {
    if (buffer.empty()) buffer.resize(std::size_t{1} << 20);
    piece.Seek64(skip, SeekOrigin::Beginning);
    while (got < count) {
      const auto want = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(buffer.size()), count - got));
      const int32_t n = piece.Read(buffer.data(), want);
      if (n <= 0) break;
      if (out) out->WriteBuffer(buffer.data(), n);
      got += n;
    }
  }
  // A piece that changed since it was located shows in its size.
  if (piece.GetSize() != set.PieceSizes[i]) got = -1;
  piece.Close();
  return got;
}

}  // namespace

void GlueSetData(const LocatedPieceSet& set, int64_t from, int64_t count, ByteStream* out) {
  std::vector<uint8_t> buffer;
  std::string path;
  try {
    int64_t start = 0;  // offset of piece i's data in the set's data
    for (std::size_t i = 0; i < set.PiecePaths.size() && count > 0; ++i) {
      const int64_t data = set.PieceSizes[i] - (i == 0 ? set.Header.Length : 0);
      if (from < start + data) {
        path = set.PiecePaths[i];
        const int64_t offset = from - start;
        const int64_t want = std::min(count, data - offset);
        if (CopyPieceData(set, i, offset, want, out, buffer) != want) {
          throw WordedError(Kind::DamagedData, path,
                            Wording{&texts::PieceChangedWhileJoined, {path, std::to_string(i + 1)}});
        }
        path.clear();
        from += want;
        count -= want;
      }
      start += data;
    }
  } catch (...) {
    detail::RethrowAsPieceSetError(path);
  }
  if (count > 0) {
    const std::string& last = set.PiecePaths.back();
    throw WordedError(Kind::DamagedData, last, Wording{&texts::SetChangedWhileJoined, {last}});
  }
}

int64_t GluePieces(const LocatedPieceSet& set, ByteStream* out, const CancelToken* cancel, ProgressSink* progress) {
  CheckPieceSizes(set);  // names a piece of the wrong size before anything is copied
  std::vector<uint8_t> buffer;
  int64_t total = 0;
  std::string path;
  try {
    for (std::size_t i = 0; i < set.PiecePaths.size(); ++i) {
      CheckCancel(cancel);
      path = set.PiecePaths[i];
      const int64_t expected = set.PieceSizes[i] - (i == 0 ? set.Header.Length : 0);
      const int64_t got = CopyPieceData(set, i, 0, expected, out, buffer);
      if (got != expected) {
        throw WordedError(Kind::DamagedData, path,
                          Wording{&texts::PieceChangedWhileJoined, {path, std::to_string(i + 1)}});
      }
      path.clear();
      total += got;
      if (progress && set.Header.CutSize > 0) progress->SetBytes(total, set.Header.CutSize);
    }
  } catch (...) {
    detail::RethrowAsPieceSetError(path);
  }
  if (total != set.Header.CutSize) {
    const std::string& last = set.PiecePaths.back();
    throw WordedError(Kind::DamagedData, last, Wording{&texts::SetChangedWhileJoined, {last}});
  }
  return total;
}

// Whether a join may replace a file that is already there: only when the
// request says so (the front end asked the user, or was told to), and then
// only once the rebuilt file is complete.
void detail::RefuseExistingTarget(const std::string& target, const JoinRequest& request) {
  if (!request.Replace && ::access(target.c_str(), F_OK) == 0) {
    throw WordedError(Kind::Refused, target, Wording{&texts::RebuiltFileExists, {target}});
  }
}

void detail::CommitRebuilt(AtomicFile& out, const JoinRequest& request) {
  if (request.Replace) {
    out.Finish();
  } else {
    out.FinishWithoutReplacing();
  }
}

JoinResult detail::FindSet(const std::string& firstPiecePath, LocatedPieceSet& set) {
  const JoinResult found = LocatePieceSet(firstPiecePath, set);
  if (found == JoinOk) CheckPieceSizes(set);
  return found;
}

std::string RebuiltFilePathIn(const std::string& firstPiecePath, const std::string& outputFolder) {
  const std::string beside = RebuiltFilePath(firstPiecePath);
  if (outputFolder.empty()) return beside;
  const std::string name = ExtractFileName(beside);
  return outputFolder.back() == '/' ? outputFolder + name : outputFolder + "/" + name;
}

JoinOutcome JoinPieceSet(const std::string& firstPiecePath, PasswordPrompt* prompt, const CancelToken* cancel,
                         ProgressSink* progress) {
  JoinRequest request;
  request.FirstPiecePath = firstPiecePath;
  return JoinPieceSet(request, prompt, cancel, progress);
}

JoinOutcome JoinPieceSet(const std::string& firstPiecePath, PasswordPrompt* prompt, bool repair) {
  JoinRequest request;
  request.FirstPiecePath = firstPiecePath;
  request.Repair = repair;
  return JoinPieceSet(request, prompt);
}

JoinOutcome JoinPieceSet(const JoinRequest& request, PasswordPrompt* prompt, const CancelToken* cancel,
                         ProgressSink* progress) {
  const std::string& firstPiecePath = request.FirstPiecePath;
  JoinOutcome outcome;
  // A later piece, a stranger or a numbered set of another tool is told
  // apart before anything else looks at the set.
  const ChosenFile chosen = ExamineChosenFile(firstPiecePath);
  if (chosen.kind == ChosenFile::Kind::ForeignSet) return JoinForeignSet(request, cancel, progress);
  if (!chosen.GoesOn()) {
    outcome.Result = JoinNotPieceSet;
    outcome.Why = ChosenFileWording(firstPiecePath, chosen).In(request.Words);
    return outcome;
  }
  // A set with checksums is checked first, its lost or damaged pieces
  // rebuilt when it has recovery pieces (unless the request says not to).
  JoinCheck check;
  check.Rebuild = request.Repair;
  check.Translate = request.Words;
  check.Cancel = cancel;
  check.Progress = progress;
  JoinCheckOutcome checked = CheckBeforeJoin(firstPiecePath, check);
  outcome.Rebuilt = std::move(checked.Rebuilt);
  outcome.Notes = std::move(checked.Notes);
  if (checked.Result != JoinOk) {
    outcome.Result = checked.Result;
    outcome.Report = std::move(checked.Detail);
    return outcome;
  }
  LocatedPieceSet set;
  SecretString password;
  outcome.Result = detail::FindSet(firstPiecePath, set);
  if (outcome.Result == JoinNotPieceSet) {
    outcome.Why = ChosenFileWording(firstPiecePath, ExamineChosenFile(firstPiecePath)).In(request.Words);
  }
  if (outcome.Result != JoinOk) return outcome;

  const std::string rebuilt = RebuiltFilePathIn(firstPiecePath, request.OutputFolder);
  if (ExtractFileName(RebuiltFilePath(firstPiecePath)).empty() ||
      std::find(set.PiecePaths.begin(), set.PiecePaths.end(), rebuilt) != set.PiecePaths.end()) {
    throw WordedError(Kind::Refused, firstPiecePath, Wording{&texts::NoNameForRebuiltFile, {firstPiecePath}});
  }
  detail::RefuseExistingTarget(rebuilt, request);
  outcome.Result = detail::AskPassword(set, prompt, password);
  if (outcome.Result != JoinOk) return outcome;

  const SetHeader& h = set.Header;

  // The rebuilt file is written under a temporary name beside its target
  // and renamed over it only once complete: a failure leaves the existing
  // file untouched.
  SweepBeside(rebuilt);
  try {
    AtomicFile out(rebuilt);
    if (detail::RebuildSetData(set, password.Str(), &out.Stream(), cancel, progress) == UnstageOutcome::OpenFailed) {
      outcome.Result = JoinWrongPassword;
      return outcome;  // no rebuilt file; both temporary files are removed
    }
    CheckCancel(cancel);  // the last moment: after this the file is in place
    detail::CommitRebuilt(out, request);
  } catch (...) {
    detail::RethrowAsPieceSetError(rebuilt);
  }
  for (std::size_t i = 0; i < set.PiecePaths.size(); ++i) {
    outcome.Pieces.push_back(PieceFile{set.PiecePaths[i], set.PieceSizes[i]});
  }
  outcome.Header.Extended = h.Extended;
  outcome.Header.PieceCount = h.PieceCount;
  outcome.Header.SourceSize = h.SourceSize;
  outcome.Header.CutSize = h.CutSize;
  outcome.Header.Compressed = h.Compressed;
  outcome.Header.HasPassword = h.HasPassword;
  outcome.Header.Length = h.Length;
  outcome.RebuiltPath = rebuilt;
  outcome.Report = JoinReport(outcome, request.Words);
  return outcome;
}

}  // namespace partexa
