// The one transaction of every change to a set's files, and the settling
// of a set's folder before any command reads it.
#include "partexa/pieceset/transaction.h"

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "cleanup.h"
#include "partexa/pieceset/messages.h"
#include "partexa/pieceset/piece_finder.h"
#include "partexa/platform/commit.h"
#include "partexa/platform/file.h"
#include "partexa/platform/sweep.h"
#include "partexa/recovery/checksum_file.h"
#include "partexa/recovery/header.h"

namespace partexa {

namespace {

using Kind = PieceSetError::Kind;

// Decides by content whether a checksum file belongs to this set: each entry must name the source
// or one of its numbered pieces, in any letter case. For the source "a.bin", the entries "A.BIN"
// and "a.bin.D01" pass, while "a.bin.d1" (fewer than two digits) or "b.bin" makes the answer
// false. One foreign entry is enough, since the file then covers something else and must not be
// removed with the set.
bool IsOurChecksumFile(const std::string& path, const std::string& sourceName) {
  const auto entries = recovery::ReadChecksumFile(path);
  if (!entries || entries->empty()) return false;
  const std::string lower = AsciiLower(sourceName);
  for (const auto& e : *entries) {
    const std::string n = AsciiLower(e.Name);
    if (n == lower) continue;
    if (n.size() >= lower.size() + 4 && n.compare(0, lower.size(), lower) == 0 &&
        (n.compare(lower.size(), 2, ".d") == 0 || n.compare(lower.size(), 2, ".r") == 0) &&
        n.find_first_not_of("0123456789", lower.size() + 2) == std::string::npos) {
      continue;
    }
    return false;
  }
  return true;
}

// A file that is shorter than the signature or raises a FileError counts as having none, so
// OlderProtectionFiles leaves it out instead of failing.
bool HasRecoverySignature(const std::string& path) {
  uint8_t head[recovery::kRecoverySignature.size()] = {};
  try {
    FileStream f(path, fmOpenRead | fmShareDenyWrite);
    if (f.Read(head, sizeof head) != sizeof head) return false;
  } catch (const FileError&) {
    return false;
  }
  return std::equal(std::begin(head), std::end(head), recovery::kRecoverySignature.begin());
}

// Where a file of the set comes in the commit: the first piece, the other
// data pieces and the recovery pieces by number, the checksum file, the
// rest.
struct Place {
  int kind = 4;
  uint32_t number = 0;
  // Numbers are compared as values, so piece 9 comes before piece 10, whatever the order of their
  // names as text.
  bool operator<(const Place& o) const { return kind != o.kind ? kind < o.kind : number < o.number; }
};

// Sorts a file by its suffix after the set's name. For the set "a.bin", "a.bin.D01" gives {0, 1},
// "a.bin.D12" gives {1, 12}, "a.bin.R03" gives {2, 3} and "a.bin.sha256" gives {3, 0}. Other names
// keep the default kind 4 and go last.
Place PlaceOf(const std::string& fileName, const std::string& name) {
  const std::string lower = AsciiLower(fileName), set = AsciiLower(name);
  if (lower.size() < set.size() + 2 || lower.compare(0, set.size(), set) != 0 || lower[set.size()] != '.') return {};
  const std::string suffix = lower.substr(set.size() + 1);
  if (suffix == "sha256") return Place{3, 0};
  if (suffix.size() >= 3 && (suffix[0] == 'd' || suffix[0] == 'r')) {
    uint32_t n = 0;
    const auto [end, ec] = std::from_chars(suffix.data() + 1, suffix.data() + suffix.size(), n);
    // The digits must reach the end of the suffix and fit 32 bits; "d01x" fails this and is placed
    // with the rest.
    if (ec == std::errc() && end == suffix.data() + suffix.size()) {
      if (suffix[0] == 'r') return Place{2, n};
      return n == 1 ? Place{0, 1} : Place{1, n};
    }
  }
  return {};
}

// The set a path given to a command belongs to: its name less the last
// extension (NAME.D01, NAME.R03, NAME.001, NAME.aa all give NAME).
std::string SetNameOf(const std::string& path) {
  const std::string file = ExtractFileName(path);
  const auto dot = file.rfind('.');
  // A name without a dot, or with its only dot in front, gives an empty set name, on which
  // SettleSet does nothing.
  return dot == std::string::npos || dot == 0 ? std::string() : file.substr(0, dot);
}

}  // namespace

SetTransaction::SetTransaction(std::string folder, std::string name)
    : folder_(std::move(folder)), name_(std::move(name)) {}

SetTransaction::~SetTransaction() = default;

// The returned reference stays good until the same name is staged again or unstaged, or the
// transaction ends. An earlier file staged under that name is dropped first, and its destructor
// removes its temporary file. Passing name_ as the owner gives the set's files one common stem.
AtomicFile& SetTransaction::Stage(const std::string& fileName) {
  Unstage(fileName);
  auto file = std::make_unique<AtomicFile>(folder_ + fileName, name_);
  AtomicFile& made = *file;
  staged_[fileName] = std::move(file);
  return made;
}

void SetTransaction::Add(std::unique_ptr<AtomicFile> file) {
  const std::string fileName = ExtractFileName(file->Target());
  staged_[fileName] = std::move(file);
}

AtomicFile* SetTransaction::Staged(const std::string& fileName) const {
  const auto it = staged_.find(fileName);
  return it == staged_.end() ? nullptr : it->second.get();
}

void SetTransaction::Unstage(const std::string& fileName) { staged_.erase(fileName); }

// Only notes the name, once however often it is given; nothing is deleted before Commit.
void SetTransaction::Remove(const std::string& fileName) {
  if (std::find(removed_.begin(), removed_.end(), fileName) == removed_.end()) removed_.push_back(fileName);
}

void SetTransaction::RemoveOlderProtection() {
  for (const std::string& path : OlderProtectionFiles(folder_, name_)) Remove(ExtractFileName(path));
}

void SetTransaction::Commit() {
  std::vector<std::pair<Place, AtomicFile*>> files;
  for (auto& [fileName, file] : staged_) files.emplace_back(PlaceOf(fileName, name_), file.get());
  // The sort puts the files in the order of Place, and the first piece is also flagged to the
  // commit below.
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  FolderCommit commit(folder_, name_);
  for (const auto& [place, file] : files) commit.Replace(*file, place.kind == 0);
  for (const std::string& fileName : removed_) {
    // A name that is also staged is being replaced, so removing it as well would lose the new
    // file. This lets callers mark older protection for removal and stage its successor in either
    // order.
    if (!staged_.count(fileName)) commit.Remove(fileName);
  }
  try {
    commit.Run();
  } catch (const CommitBlocked& e) {
    const std::string set = folder_ + name_;
    if (e.Busy()) throw WordedError(Kind::Refused, set, Wording{&texts::SetBeingChanged, {set}});
    throw WordedError(Kind::Refused, set, Wording{&texts::SetLeftHalfChanged, {set, e.Reason()}});
  } catch (...) {
    detail::RethrowAsPieceSetError(folder_ + name_);
  }
  // Reached only when Run returned normally, as both handlers above throw.
  committed_ = true;
}

// A matching name is not enough to be listed: recovery pieces must carry the signature and the
// checksum file must list only this set. What this returns may be deleted by
// RemoveOlderProtection.
std::vector<std::string> OlderProtectionFiles(const std::string& folder, const std::string& sourceName) {
  std::vector<std::string> files;
  PieceFinder finder;
  for (auto& [number, path] : finder.Numbered(folder, sourceName + ".R")) {
    if (HasRecoverySignature(path)) files.push_back(path);
  }
  const std::string sums = finder.Find(folder + sourceName + ".sha256");
  if (!sums.empty() && IsOurChecksumFile(sums, sourceName)) files.push_back(sums);
  return files;
}

void SettleSet(const std::string& path) {
  const std::string name = SetNameOf(path);
  if (name.empty()) return;
  const std::string folder = ExtractFilePath(path);
  // The interrupted commit is dealt with before the sweep, and the sweep runs whatever the result,
  // even when a refusal follows.
  const LeftCommitState left = FinishLeftCommit(folder, name);
  SweepBeside(folder + name);
  switch (left.Result) {
    case LeftCommit::None:
    case LeftCommit::Finished:
      return;
    case LeftCommit::Busy:
      throw WordedError(Kind::Refused, path, Wording{&texts::SetBeingChanged, {path}});
    case LeftCommit::Stuck:
      break;
  }
  // The old set untouched, or the new one complete: readable as it is.
  if (left.Stage != CommitStage::Partial) return;
  // Without an error number there is no system reason to give, so the message names the journal;
  // otherwise the number is turned into its text through a FileError.
  if (left.Error == 0) {
    throw WordedError(Kind::Refused, path, Wording{&texts::ChangeRecordUnreadable, {path, left.Journal}});
  }
  throw WordedError(Kind::Refused, path, Wording{&texts::SetLeftHalfChanged, {path, FileError("", left.Error).Reason()}});
}

}  // namespace partexa
