// Rebuilding a file from its piece set.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "cleanup.h"
#include "partexa/pieceset/chosen_file.h"
#include "partexa/pieceset/foreign_set.h"
#include "partexa/pieceset/join_steps.h"
#include "partexa/pieceset/messages.h"
#include "partexa/pieceset/pieceset.h"
#include "partexa/pieceset/repair.h"
#include "partexa/pieceset/staging.h"
#include "piece_verifier.h"
#include "protection/protection.h"
#include "set_reader.h"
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
    chosenSize = chosen.SizeAtOpen();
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

JoinResult detail::LocatePieceSetWith(const std::string& chosenPath, const StandIn& standIn, LocatedPieceSet& set) {
  auto other = [&](int32_t number) { return standIn ? standIn(number) : std::string(); };
  set = LocatedPieceSet{};
  int64_t size = 0;
  const std::string first = other(1).empty() ? chosenPath : other(1);
  if (const JoinResult read = detail::ReadChosenHeader(first, set.Header, size); read != JoinOk) return read;
  set.PiecePaths.push_back(first);
  set.PieceSizes.push_back(size);
  PieceFinder finder;
  for (int32_t i = 2; i <= set.Header.PieceCount; ++i) {
    const std::string elsewhere = other(i);
    const std::string path = elsewhere.empty() ? finder.Find(JoinPiecePath(chosenPath, i)) : elsewhere;
    const int64_t size = path.empty() ? -1 : FileSizeOf(path);
    if (size < 0) return JoinPieceMissing;
    set.PiecePaths.push_back(path);
    set.PieceSizes.push_back(size);
  }
  return JoinOk;
}

JoinResult LocatePieceSet(const std::string& chosenPath, LocatedPieceSet& set) {
  return detail::LocatePieceSetWith(chosenPath, nullptr, set);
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

void GlueSetData(const LocatedPieceSet& set, int64_t from, int64_t count, ByteStream* out) {
  try {
    detail::SetReader reader(set);
    reader.CopyTo(from, count, out);
    reader.Close();
  } catch (...) {
    detail::RethrowAsPieceSetError(set.PiecePaths.front());
  }
}

void detail::CopySetData(const LocatedPieceSet& set, ByteStream* out, const CancelToken* cancel,
                         ProgressSink* progress, PieceReadObserver* observer) {
  const int64_t total = set.Header.CutSize;
  SetReader reader(set);
  reader.SetCancel(cancel);
  reader.SetObserver(observer);
  if (progress) progress->SetBytes(0, total);
  reader.SetCopyProgress([&](int64_t at) {
    if (progress) progress->SetBytes(at, total);
  });
  reader.CopyTo(0, total, out);
  reader.Close();
}

int64_t GluePieces(const LocatedPieceSet& set, ByteStream* out, const CancelToken* cancel, ProgressSink* progress) {
  CheckPieceSizes(set);  // names a piece of the wrong size before anything is copied
  try {
    detail::CopySetData(set, out, cancel, progress, nullptr);
  } catch (...) {
    detail::RethrowAsPieceSetError(set.PiecePaths.front());
  }
  return set.Header.CutSize;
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

JoinResult detail::FindSet(const std::string& firstPiecePath, LocatedPieceSet& set, const RebuiltAside* aside) {
  detail::StandIn rebuilt;
  if (aside) rebuilt = [aside](int32_t number) { return aside->PathOf(static_cast<uint32_t>(number)); };
  const JoinResult found = LocatePieceSetWith(firstPiecePath, rebuilt, set);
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

namespace {

// What the set's records say its data pieces and its source must be, read
// without the data pieces: the join checks each piece as it reads it.
struct RecordedDigests {
  bool any = false;       // some record gives the data pieces' digests
  bool knownBad = false;  // a data piece is missing or of the wrong size: known without reading it
  std::vector<std::optional<recovery::Digest>> pieces;  // by piece, 0-based
  recovery::SourceDigestForm sourceForm = recovery::SourceDigestForm::None;
  recovery::Digest source{};
};

RecordedDigests DigestsOf(const SetRecords& records) {
  RecordedDigests d;
  d.any = records.HasDigests;
  d.sourceForm = records.SourceForm;
  d.source = records.SourceDigest;
  for (const RecordedPiece& p : records.Data) {
    if (p.Number < 1) continue;
    if (d.pieces.size() < p.Number) d.pieces.resize(p.Number);
    d.pieces[p.Number - 1] = p.Digest;
    d.knownBad = d.knownBad || p.Known == PieceState::Missing || p.Known == PieceState::Damaged;
  }
  return d;
}

// The rebuilt bytes on their way to `out`, hashed in the form in which the
// set's records keep the source's digest: in chunks on several threads, or
// (a set of the previous version) as one SHA-256.
class SourceDigestStream : public ByteStream {
 public:
  SourceDigestStream(ByteStream* out, recovery::SourceDigestForm form, bool secret) : out_(out) {
    if (form == recovery::SourceDigestForm::Chunked) {
      chunked_.emplace(protection::HashThreads());
      chunked_->SetSecret(secret);
    } else {
      whole_.emplace();
    }
  }
  void SetSize(int32_t /*newSize*/) override { throw StreamWriteError("the rebuilt file is written in order"); }
  int32_t Read(void* /*buffer*/, int32_t /*count*/) override {
    throw StreamReadError("the rebuilt file is written, not read");
  }
  int32_t Write(const void* buffer, int32_t count) override {
    if (count <= 0) return 0;
    if (chunked_) chunked_->Update(buffer, static_cast<std::size_t>(count));
    if (whole_) whole_->Update(buffer, static_cast<std::size_t>(count));
    if (out_) out_->WriteBuffer(buffer, count);
    written_ += count;
    return count;
  }
  int32_t Seek(int32_t offset, SeekOrigin origin) override { return static_cast<int32_t>(Seek64(offset, origin)); }
  int64_t Seek64(int64_t offset, SeekOrigin origin) override {
    if (offset != 0 || origin != SeekOrigin::Current) throw StreamError("the rebuilt file is written in order");
    return written_;
  }
  recovery::Digest Final() { return chunked_ ? chunked_->Final() : whole_->Final(); }

 private:
  ByteStream* out_;
  std::optional<recovery::ChunkedSha256> chunked_;
  std::optional<recovery::Sha256> whole_;
  int64_t written_ = 0;
};

// The set's data rebuilt onto `out`, each piece whose digest is recorded
// checked against it as it is read (BadPieceFound for the first that does
// not match), and a packed set's rebuilt file against the source's recorded
// digest (PieceSetError, DamagedData). `checked` says what was proved.
UnstageOutcome RebuildChecked(const LocatedPieceSet& set, const std::string& password, ByteStream* out,
                              const RecordedDigests& digests, const CancelToken* cancel, ProgressSink* progress,
                              JoinOutcome::Proof& checked) {
  std::optional<detail::PieceVerifier> verifier;
  if (digests.any) verifier.emplace(set, digests.pieces, static_cast<int>(protection::HashThreads()));
  // A raw set's pieces are the file: their digests prove it.
  std::optional<SourceDigestStream> digesting;
  const bool packed = set.Header.Compressed != 0;
  if (packed && digests.sourceForm != recovery::SourceDigestForm::None) {
    digesting.emplace(out, digests.sourceForm, set.Header.HasPassword != 0);
  }
  int64_t blocks = 0;
  const UnstageOutcome outcome =
      detail::RebuildSetData(set, password, digesting ? &*digesting : out, cancel, progress,
                             verifier ? &*verifier : nullptr, &blocks);
  if (outcome != UnstageOutcome::Done) return outcome;
  if (verifier) {
    const std::vector<std::size_t> bad = verifier->Finish(cancel);
    if (!bad.empty()) throw detail::BadPieceFound(bad.front());
    checked.Pieces = true;
  }
  checked.Blocks = blocks > 0;
  if (digesting) {
    const std::string& first = set.PiecePaths.front();
    if (digesting->Final() != digests.source) {
      throw WordedError(Kind::DamagedData, first, Wording{&texts::RebuiltFileNotSource, {first}});
    }
    checked.Source = true;
  }
  return outcome;
}

// A piece that matched its digest before the join and not while it was read.
[[noreturn]] void ChangedWhileJoined(const LocatedPieceSet& set, std::size_t piece) {
  const std::string& path = set.PiecePaths[piece];
  throw WordedError(Kind::DamagedData, path,
                    Wording{&texts::PieceChangedWhileJoined, {path, std::to_string(piece + 1)}});
}

}  // namespace

JoinOutcome JoinPieceSet(const JoinRequest& request, PasswordPrompt* prompt, const CancelToken* cancel,
                         ProgressSink* progress) {
  const std::string& firstPiecePath = request.FirstPiecePath;
  const bool toFile = request.Output == nullptr;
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
  // What the set's records say every piece must be, read without the data
  // pieces: a sound set is checked as it is read, in one read.
  RecordedDigests digests;
  {
    const SetRecords records = ReadSetRecords(firstPiecePath);
    digests = DigestsOf(records);
    // The notes about files beside the set that are not its own.
    for (const Wording& note : records.Notes) outcome.Notes.push_back(note.In(request.Words));
  }
  // The check of every piece before the join, with the rebuild of the bad
  // ones (unless the request says not to): false when the join stops there.
  bool checkedFirst = false;
  // With an output folder, what is rebuilt goes there and stands in for the
  // set's own pieces, and the set is only read: a set on read-only media is
  // joined all the same.
  std::shared_ptr<const RebuiltAside> aside;
  auto checkFirst = [&] {
    JoinCheck check;
    check.Rebuild = request.Repair;
    check.Translate = request.Words;
    check.Cancel = cancel;
    check.Progress = progress;
    check.OutputFolder = request.OutputFolder;
    JoinCheckOutcome checked = CheckBeforeJoin(firstPiecePath, check);
    aside = checked.Aside;
    outcome.Rebuilt.insert(outcome.Rebuilt.end(), checked.Rebuilt.begin(), checked.Rebuilt.end());
    outcome.Notes = std::move(checked.Notes);
    checkedFirst = true;
    if (checked.Result != JoinOk) {
      outcome.Result = checked.Result;
      outcome.Report = std::move(checked.Detail);
      return false;
    }
    digests = DigestsOf(ReadSetRecords(firstPiecePath));
    return true;
  };
  // A piece known to be bad without reading it is rebuilt (or the join
  // refused) first; and so is every bad piece before the first byte goes to
  // a stream, which cannot take a byte back.
  if (digests.any && (digests.knownBad || !toFile) && !checkFirst()) return outcome;

  LocatedPieceSet set;
  SecretString password;
  outcome.Result = detail::FindSet(firstPiecePath, set, aside.get());
  if (outcome.Result == JoinNotPieceSet) {
    outcome.Why = ChosenFileWording(firstPiecePath, ExamineChosenFile(firstPiecePath)).In(request.Words);
  }
  if (outcome.Result != JoinOk) return outcome;

  const std::string rebuilt = toFile ? RebuiltFilePathIn(firstPiecePath, request.OutputFolder) : std::string();
  if (toFile && (ExtractFileName(RebuiltFilePath(firstPiecePath)).empty() ||
                 std::find(set.PiecePaths.begin(), set.PiecePaths.end(), rebuilt) != set.PiecePaths.end())) {
    throw WordedError(Kind::Refused, firstPiecePath, Wording{&texts::NoNameForRebuiltFile, {firstPiecePath}});
  }
  if (toFile) detail::RefuseExistingTarget(rebuilt, request);
  outcome.Result = detail::AskPassword(set, prompt, password);
  if (outcome.Result != JoinOk) return outcome;

  // One pass: the data rebuilt and checked as it is read. A failure leaves
  // an existing file untouched: the rebuilt file is written under a
  // temporary name beside its target and renamed over it once complete.
  auto pass = [&]() -> bool {
    if (!toFile) {
      return RebuildChecked(set, password.Str(), request.Output, digests, cancel, progress, outcome.Checked) ==
             UnstageOutcome::Done;
    }
    SweepBeside(rebuilt);
    try {
      AtomicFile out(rebuilt);
      if (RebuildChecked(set, password.Str(), &out.Stream(), digests, cancel, progress, outcome.Checked) ==
          UnstageOutcome::OpenFailed) {
        return false;  // no rebuilt file; its temporary file is removed
      }
      CheckCancel(cancel);  // the last moment: after this the file is in place
      detail::CommitRebuilt(out, request);
    } catch (...) {
      detail::RethrowAsPieceSetError(rebuilt);
    }
    return true;
  };
  bool done = false;
  try {
    done = pass();
  } catch (const detail::BadPieceFound& bad) {
    if (checkedFirst) ChangedWhileJoined(set, bad.Piece());
    // A piece that does not match: the whole set is checked, and its bad
    // pieces rebuilt when the recovery pieces can (or the join refused,
    // naming every one), before it is joined again.
    if (!checkFirst()) return outcome;
    if (outcome.Rebuilt.empty()) ChangedWhileJoined(set, bad.Piece());
  } catch (const PieceSetError& e) {
    // A damaged block or container of a set whose pieces have digests: its
    // pieces tell whether the damage is theirs.
    if (e.GetKind() != Kind::DamagedData || !digests.any || checkedFirst) throw;
    if (!checkFirst()) return outcome;
    if (outcome.Rebuilt.empty()) throw;
  }
  if (checkedFirst && !done && !outcome.Rebuilt.empty()) {
    outcome.Result = detail::FindSet(firstPiecePath, set, aside.get());
    if (outcome.Result != JoinOk) return outcome;
    outcome.Checked = JoinOutcome::Proof{};
    try {
      done = pass();
    } catch (const detail::BadPieceFound& bad) {
      ChangedWhileJoined(set, bad.Piece());
    }
  }
  if (!done) {
    outcome.Result = JoinWrongPassword;
    return outcome;
  }

  const SetHeader& h = set.Header;
  for (std::size_t i = 0; i < set.PiecePaths.size(); ++i) {
    // A piece rebuilt elsewhere is named as the set names it.
    const auto number = static_cast<int32_t>(i + 1);
    const bool elsewhere = aside && !aside->PathOf(static_cast<uint32_t>(number)).empty();
    outcome.Pieces.push_back(
        PieceFile{elsewhere ? JoinPiecePath(firstPiecePath, number) : set.PiecePaths[i], set.PieceSizes[i]});
  }
  outcome.Header.Extended = h.Extended;
  outcome.Header.PieceCount = h.PieceCount;
  outcome.Header.SourceSize = h.SourceSize;
  outcome.Header.CutSize = h.CutSize;
  outcome.Header.Compressed = h.Compressed;
  outcome.Header.HasPassword = h.HasPassword;
  outcome.Header.Length = h.Length;
  outcome.RebuiltPath = toFile ? rebuilt : RebuiltFilePath(firstPiecePath);
  outcome.Streamed = !toFile;
  outcome.Report = JoinReport(outcome, request.Words);
  return outcome;
}

}  // namespace partexa
