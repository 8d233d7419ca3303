#include "partexa/platform/commit.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "fault.h"
#include "partexa/platform/coding.h"
#include "temp_names.h"

namespace partexa {

namespace {

const char kRenameAction[] = "cannot give the finished file its name";
const char kJournalSuffix[] = ".commit";

// A journal holds a few names per file: anything larger is none of ours.
constexpr int64_t kMaxJournalBytes = int64_t{64} << 20;

bool Exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

bool PlainName(const std::string& name) {
  return !name.empty() && name.size() <= CommitRecord::kMaxName && name != "." && name != ".." &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

bool TargetOf(const std::string& name, const std::string& owner) {
  return PlainName(name) && (name == owner || (name.size() > owner.size() + 1 && name.compare(0, owner.size(), owner) == 0 &&
                                               name[owner.size()] == '.'));
}

bool TempOf(const std::string& name, const std::string& stem) {
  std::string found;
  long pid = 0;
  return PlainName(name) && detail::ParseTempName(name, found, pid) && found == stem;
}

void PutName(std::vector<uint8_t>& out, const std::string& name) {
  uint8_t length[2];
  StoreLE16(length, static_cast<uint16_t>(name.size()));
  out.insert(out.end(), length, length + 2);
  out.insert(out.end(), name.begin(), name.end());
}

// Reads a record's fields in order, never past its end.
class Reader {
 public:
  Reader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool Take(std::size_t n, const uint8_t*& at) {
    if (size_ - pos_ < n) return false;
    at = data_ + pos_;
    pos_ += n;
    return true;
  }
  bool Name(std::string& out) {
    const uint8_t* at = nullptr;
    if (!Take(2, at)) return false;
    const uint16_t length = LoadLE16(at);
    if (length > CommitRecord::kMaxName || !Take(length, at)) return false;
    out.assign(reinterpret_cast<const char*>(at), length);
    return true;
  }
  std::size_t Left() const { return size_ - pos_; }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Renames `from` to `to`, both in `folder`; the fault hook and the failure
// name `shown`, the file the user knows.
void Move(const std::string& folder, const std::string& from, const std::string& to, const std::string& shown) {
  if (int e = detail::IoFault(IoOp::Rename, folder + shown)) throw FileError(folder + shown, e, kRenameAction);
  if (::rename((folder + from).c_str(), (folder + to).c_str()) != 0) {
    throw FileError(folder + shown, errno, kRenameAction);
  }
}

// The renames of a record, made or undone from what the names show, so
// that a run that takes over from one that died makes exactly the steps
// still missing.
class Steps {
 public:
  Steps(const std::string& folder, const CommitRecord& record) : folder_(folder), r_(record) {}

  bool Has(const std::string& name) const { return !name.empty() && Exists(folder_ + name); }
  // The new file stands under the target's name (a removal: the target is gone).
  bool Done(const CommitRecord::Entry& e) const {
    if (e.Staged.empty()) return !Has(e.Target);
    return !Has(e.Staged) && Has(e.Target);
  }

  // Whether every new file is still there to be given its name.
  bool CanFinish() const {
    return std::all_of(r_.Entries.begin(), r_.Entries.end(), [&](const CommitRecord::Entry& e) {
      if (e.Staged.empty()) return true;
      return Has(e.Staged) || (Has(e.Target) && (e.Backup.empty() || Has(e.Backup)));
    });
  }
  // Whether every old file is still there to be put back.
  bool CanUndo() const {
    return std::all_of(r_.Entries.begin(), r_.Entries.end(), [&](const CommitRecord::Entry& e) {
      if (e.Backup.empty() || Has(e.Backup)) return true;
      // Not moved yet: the old file is still under its own name.
      return Has(e.Target) && (e.Staged.empty() || Has(e.Staged));
    });
  }
  CommitStage Stage() const {
    bool all = true, none = true;
    for (const CommitRecord::Entry& e : r_.Entries) {
      const bool done = Done(e);
      all = all && done;
      none = none && !done && !Has(e.Backup);
    }
    return all ? CommitStage::Complete : none ? CommitStage::Untouched : CommitStage::Partial;
  }

  // The keystone's old file out first, then every other entry's old file
  // out and new file in, the keystone's new file in last.
  void Forward() const {
    const std::size_t from = r_.Keystone ? 1 : 0;
    if (r_.Keystone) Out(r_.Entries.front());
    for (std::size_t i = from; i < r_.Entries.size(); ++i) {
      Out(r_.Entries[i]);
      In(r_.Entries[i]);
    }
    if (r_.Keystone) In(r_.Entries.front());
  }
  // The same steps undone, the last first. False when one fails.
  bool Back() const noexcept {
    try {
      const std::size_t from = r_.Keystone ? 1 : 0;
      if (r_.Keystone) UndoIn(r_.Entries.front());
      for (std::size_t i = r_.Entries.size(); i-- > from;) {
        UndoIn(r_.Entries[i]);
        UndoOut(r_.Entries[i]);
      }
      if (r_.Keystone) UndoOut(r_.Entries.front());
      return true;
    } catch (...) {
      return false;
    }
  }
  void RemoveBackups() const noexcept {
    for (const CommitRecord::Entry& e : r_.Entries)
      if (!e.Backup.empty()) DeleteFile(folder_ + e.Backup);
  }
  void RemoveStaged() const noexcept {
    for (const CommitRecord::Entry& e : r_.Entries)
      if (!e.Staged.empty()) DeleteFile(folder_ + e.Staged);
  }

 private:
  void Out(const CommitRecord::Entry& e) const {
    if (e.Backup.empty() || Has(e.Backup) || !Has(e.Target)) return;
    if (!e.Staged.empty() && !Has(e.Staged)) return;  // already in: the target is the new file
    Move(folder_, e.Target, e.Backup, e.Target);
  }
  void In(const CommitRecord::Entry& e) const {
    if (e.Staged.empty() || !Has(e.Staged)) return;
    if (Has(e.Target)) throw FileError(folder_ + e.Target, EEXIST, kRenameAction);
    Move(folder_, e.Staged, e.Target, e.Target);
  }
  void UndoIn(const CommitRecord::Entry& e) const {
    if (e.Staged.empty() || Has(e.Staged) || !Has(e.Target)) return;
    Move(folder_, e.Target, e.Staged, e.Target);
  }
  void UndoOut(const CommitRecord::Entry& e) const {
    if (!Has(e.Backup) || Has(e.Target)) return;
    Move(folder_, e.Backup, e.Target, e.Target);
  }

  const std::string& folder_;
  const CommitRecord& r_;
};

// The journal of a commit under way: named only once it is complete and
// on the disk, and locked from its making to its removal.
class Journal {
 public:
  Journal(const std::string& folder, const std::string& owner, const CommitRecord& record)
      : path_(CommitJournalPath(folder, owner)) {
    UniqueFile file = CreateUniqueFile(folder, BesideStem(owner));
    temp_ = file.path;
    ::flock(file.fd.Get(), LOCK_EX | LOCK_NB);
    // Named by the journal's own name in what it reports.
    stream_.emplace(std::move(file.fd), path_, true);
    try {
      const std::vector<uint8_t> bytes = record.Encode();
      stream_->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
      stream_->Flush();
      RenameFileNoReplace(temp_, path_);
    } catch (const FileError& e) {
      DeleteFile(temp_);
      // Another run's journal took the name first.
      if (e.Code() == EEXIST) throw CommitBlocked(path_, EBUSY, true);
      throw;
    }
    named_ = true;
    try {
      SyncFolder(folder);
    } catch (...) {
      Remove();
      throw;
    }
  }
  ~Journal() {
    // Left in place (the commit could not be finished or undone): the lock
    // goes with the descriptor, and the next run takes over.
  }
  void Remove() noexcept {
    if (named_) DeleteFile(path_);
    named_ = false;
  }

 private:
  std::string path_, temp_;
  std::optional<FileStream> stream_;
  bool named_ = false;
};

}  // namespace

std::vector<uint8_t> CommitRecord::Encode() const {
  std::size_t size = kSignature.size() + 8 + 2 + Owner.size();
  for (const Entry& e : Entries) size += 6 + e.Target.size() + e.Staged.size() + e.Backup.size();
  // The fixed fields in place, the names appended.
  std::vector<uint8_t> out(kSignature.size() + 8);
  out.reserve(size);
  std::copy(kSignature.begin(), kSignature.end(), out.begin());
  uint8_t* fixed = out.data() + kSignature.size();
  StoreLE16(fixed, kVersion);
  StoreLE16(fixed + 2, Keystone ? kFlagKeystone : 0);
  StoreLE32(fixed + 4, static_cast<uint32_t>(Entries.size()));
  PutName(out, Owner);
  for (const Entry& e : Entries) {
    PutName(out, e.Target);
    PutName(out, e.Staged);
    PutName(out, e.Backup);
  }
  return out;
}

std::optional<CommitRecord> CommitRecord::Decode(const uint8_t* data, std::size_t size) {
  Reader in(data, size);
  const uint8_t* at = nullptr;
  if (!in.Take(kSignature.size(), at) || !std::equal(kSignature.begin(), kSignature.end(), at)) return std::nullopt;
  if (!in.Take(8, at)) return std::nullopt;
  const uint16_t version = LoadLE16(at);
  const uint16_t flags = LoadLE16(at + 2);
  const uint32_t count = LoadLE32(at + 4);
  if (version != kVersion || (flags & ~kFlagKeystone) != 0 || count == 0 || count > kMaxEntries) return std::nullopt;
  CommitRecord r;
  r.Keystone = (flags & kFlagKeystone) != 0;
  if (!in.Name(r.Owner) || !PlainName(r.Owner)) return std::nullopt;
  // Every entry takes six bytes at least: the count is held to the bytes left
  // before anything is reserved for it.
  if (in.Left() / 6 < count) return std::nullopt;
  r.Entries.reserve(count);
  const std::string stem = BesideStem(r.Owner);
  std::set<std::string> seen;
  for (uint32_t i = 0; i < count; ++i) {
    Entry e;
    if (!in.Name(e.Target) || !in.Name(e.Staged) || !in.Name(e.Backup)) return std::nullopt;
    if (!TargetOf(e.Target, r.Owner)) return std::nullopt;
    if (!e.Staged.empty() && !TempOf(e.Staged, stem)) return std::nullopt;
    if (!e.Backup.empty() && !TempOf(e.Backup, stem)) return std::nullopt;
    if (e.Staged.empty() && e.Backup.empty()) return std::nullopt;  // a removal of nothing
    for (const std::string* name : {&e.Target, &e.Staged, &e.Backup}) {
      if (!name->empty() && !seen.insert(*name).second) return std::nullopt;
    }
    r.Entries.push_back(std::move(e));
  }
  if (r.Keystone && r.Entries.front().Staged.empty()) return std::nullopt;
  if (in.Left() != 0) return std::nullopt;
  return r;
}

std::string CommitJournalPath(const std::string& folder, const std::string& ownerName) {
  return folder + BesideStem(ownerName) + kJournalSuffix;
}

FolderCommit::FolderCommit(std::string folder, std::string ownerName)
    : folder_(std::move(folder)), owner_(std::move(ownerName)) {}

void FolderCommit::Replace(AtomicFile& file, bool keystone) {
  if (keystone && !entries_.empty()) throw std::logic_error("the keystone of a commit comes first");
  keystone_ = keystone_ || keystone;
  entries_.push_back(Item{&file, ExtractFileName(file.Target())});
}

void FolderCommit::Remove(const std::string& name) { entries_.push_back(Item{nullptr, name}); }

void FolderCommit::Run() {
  if (entries_.empty()) return;
  std::vector<AtomicFile*> files;
  for (const Item& item : entries_) {
    if (!TargetOf(item.target, owner_)) throw FileError(folder_ + item.target, EINVAL, kRenameAction);
    if (item.file) files.push_back(item.file);
  }
  // Every new file on the disk before anything is renamed.
  SealAll(files);
  // A commit that a dead run left is finished first: the names it would
  // change are the ones planned here.
  const LeftCommitState left = FinishLeftCommit(folder_, owner_);
  if (left.Result == LeftCommit::Busy || left.Result == LeftCommit::Stuck) {
    throw CommitBlocked(left.Journal, left.Result == LeftCommit::Busy ? EBUSY : (left.Error ? left.Error : EEXIST),
                        left.Result == LeftCommit::Busy);
  }
  CommitRecord record;
  record.Owner = owner_;
  record.Keystone = keystone_;
  const std::string stem = BesideStem(owner_);
  for (const Item& item : entries_) {
    const std::string path = folder_ + item.target;
    struct stat st{};
    const bool present = ::lstat(path.c_str(), &st) == 0;
    if (present && !S_ISREG(st.st_mode)) throw FileError(path, S_ISDIR(st.st_mode) ? EISDIR : EEXIST, kRenameAction);
    if (!item.file && !present) continue;
    CommitRecord::Entry e;
    e.Target = item.target;
    if (item.file) e.Staged = ExtractFileName(item.file->TempPath());
    if (present) e.Backup = ExtractFileName(detail::FreshTempName(folder_, stem));
    record.Entries.push_back(std::move(e));
  }
  auto committed = [&] {
    for (AtomicFile* f : files) f->committed_ = true;
  };
  if (record.Entries.empty()) return;
  if (record.Entries.size() == 1 && !record.Entries.front().Staged.empty()) {
    // One new file: its one rename is the whole change.
    const CommitRecord::Entry& e = record.Entries.front();
    Move(folder_, e.Staged, e.Target, e.Target);
    committed();
    SyncFolder(folder_);
    return;
  }
  Journal journal(folder_, owner_, record);
  const Steps steps(folder_, record);
  try {
    steps.Forward();
  } catch (...) {
    if (steps.Back()) journal.Remove();
    throw;
  }
  committed();
  // On the disk before the journal goes: a failure leaves it, complete, for
  // the next run to remove.
  SyncFolder(folder_);
  journal.Remove();
  steps.RemoveBackups();
}

LeftCommitState FinishLeftCommit(const std::string& folder, const std::string& ownerName) noexcept {
  LeftCommitState state;
  try {
    state.Journal = CommitJournalPath(folder, ownerName);
    struct stat st{};
    if (::lstat(state.Journal.c_str(), &st) != 0) {
      state.Journal.clear();
      return state;
    }
    state.Result = LeftCommit::Stuck;
    state.Stage = CommitStage::Partial;
    if (!S_ISREG(st.st_mode) || st.st_size > kMaxJournalBytes) return state;
    UniqueFd fd(::open(state.Journal.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
      state.Error = errno;
      return state;
    }
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
      state.Result = errno == EWOULDBLOCK ? LeftCommit::Busy : LeftCommit::Stuck;
      state.Error = errno;
      return state;
    }
    struct stat held{};
    if (::fstat(fd.Get(), &held) != 0 || held.st_nlink == 0 || held.st_ino != st.st_ino) {
      // Removed meanwhile: its commit ended.
      state = LeftCommitState{};
      return state;
    }
    std::vector<uint8_t> bytes(static_cast<std::size_t>(held.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd.Get(), bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    const std::optional<CommitRecord> record =
        got == bytes.size() ? CommitRecord::Decode(bytes.data(), bytes.size()) : std::nullopt;
    if (!record || record->Owner != ownerName) return state;
    const Steps steps(folder, *record);
    state.Stage = steps.Stage();
    // Another user's journal is described, never acted on.
    if (held.st_uid != ::geteuid()) return state;
    bool forward = false;
    try {
      if (state.Stage != CommitStage::Complete && steps.CanFinish()) {
        steps.Forward();
        forward = true;
      }
    } catch (const FileError& e) {
      state.Error = e.Code();
    }
    if (state.Stage == CommitStage::Complete) forward = true;
    if (!forward) {
      if (!steps.CanUndo() || !steps.Back()) {
        state.Stage = steps.Stage();
        if (!state.Error) state.Error = EEXIST;
        return state;
      }
    }
    try {
      SyncFolder(folder);
    } catch (const FileError& e) {
      state.Error = e.Code();
      state.Stage = steps.Stage();
      return state;
    }
    if (!DeleteFile(state.Journal)) {
      state.Error = errno;
      state.Stage = steps.Stage();
      return state;
    }
    if (forward) {
      steps.RemoveBackups();
    } else {
      steps.RemoveStaged();
    }
    state.Result = LeftCommit::Finished;
    state.Error = 0;
    state.Stage = forward ? CommitStage::Complete : CommitStage::Untouched;
    return state;
  } catch (...) {
    state.Result = LeftCommit::Stuck;
    state.Stage = CommitStage::Partial;
    return state;
  }
}

}  // namespace partexa
