// Checksums and recovery pieces: writing them after a split, checking a set
// piece by piece, and rebuilding lost or damaged pieces.
#include "partexa/pieceset/repair.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "cleanup.h"
#include "large_buffer.h"
#include "partexa/pieceset/join_steps.h"
#include "partexa/recovery/checksum_file.h"
#include "partexa/recovery/codec.h"
#include "partexa/recovery/header.h"
#include "partexa/recovery/sha256.h"
#include "partexa/platform/atomic_file.h"
#include "partexa/platform/file.h"
#include "partexa/platform/worker.h"

namespace partexa {

namespace {

using Kind = PieceSetError::Kind;
using recovery::Digest;
using recovery::GroupCode;
using recovery::RecoveryHeader;
using recovery::Sha256;

constexpr std::size_t kStripeBudget = 64u << 20;  // bytes of shards in memory at a time
constexpr std::size_t kMinStripe = 64u << 10;
constexpr std::size_t kMaxStripe = 4u << 20;
constexpr std::size_t kReadChunk = 1u << 20;
// Recovery pieces made while splitting are written and hashed in steps of
// this size, and the disk set to work on them every kWriteSync bytes.
constexpr std::size_t kWriteStep = 256u << 10;
constexpr std::size_t kWriteSync = 8u << 20;

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The stripe (bytes per shard held at a time) for a group of `shards`.
std::size_t StripeFor(std::size_t shards, uint64_t pieceSize) {
  std::size_t s = std::clamp(kStripeBudget / std::max<std::size_t>(shards, 1), kMinStripe, kMaxStripe);
  s &= ~std::size_t{4095};
  if (pieceSize < s) s = static_cast<std::size_t>(pieceSize);
  return std::max<std::size_t>(s, 1);
}

std::string RecoverySuffix(uint32_t n) { return (n < 10 ? ".R0" : ".R") + std::to_string(n); }

// The set's name stem: the chosen path less its extension.
std::string StemOf(const std::string& chosen) {
  std::string first = JoinPiecePath(chosen, 1);
  first.resize(first.size() - 4);
  return first;
}

// A folder listed once; names are looked up without regard to case.
class Folder {
 public:
  explicit Folder(const std::string& folder) : folder_(folder) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()), ::closedir);
    if (!dir) return;
    while (const dirent* e = ::readdir(dir.get())) byLower_[Lower(e->d_name)].emplace_back(e->d_name);
  }
  // The path of `name` in the folder: exact, else the one match without
  // regard to case, else `folder + name` (not there).
  std::string Resolve(const std::string& name, bool* found) const {
    *found = false;
    const std::string exact = folder_ + name;
    if (FileExists(exact)) {
      *found = true;
      return exact;
    }
    const auto it = byLower_.find(Lower(name));
    if (it == byLower_.end()) return exact;
    std::string match;
    for (const std::string& entry : it->second) {
      if (!FileExists(folder_ + entry)) continue;
      if (!match.empty()) {
        throw WordedError(Kind::Refused, exact,
                          Wording{&texts::AmbiguousName, {exact, match + ", " + folder_ + entry}});
      }
      match = folder_ + entry;
    }
    if (match.empty()) return exact;
    *found = true;
    return match;
  }
  // Entries whose lower-case name is `prefix` followed by 2 to 6 digits.
  std::vector<std::pair<uint32_t, std::string>> Numbered(const std::string& lowerPrefix) const {
    std::vector<std::pair<uint32_t, std::string>> out;
    for (auto it = byLower_.lower_bound(lowerPrefix); it != byLower_.end(); ++it) {
      if (it->first.compare(0, lowerPrefix.size(), lowerPrefix) != 0) break;
      const std::string digits = it->first.substr(lowerPrefix.size());
      if (digits.size() < 2 || digits.size() > 6 ||
          digits.find_first_not_of("0123456789") != std::string::npos) {
        continue;
      }
      const auto n = static_cast<uint32_t>(std::stoul(digits));
      for (const std::string& entry : it->second) out.emplace_back(n, folder_ + entry);
    }
    return out;
  }
  const std::string& Path() const { return folder_; }

 private:
  std::string folder_;
  std::map<std::string, std::vector<std::string>> byLower_;
};

// Reads [offset, offset + len) of a file into `out`; bytes beyond `valid`
// (the file's meaningful length from `offset`) are zero. False when the file
// is shorter than expected.
bool ReadStripe(FileStream& file, int64_t base, uint64_t offset, std::size_t len, uint64_t fileLength,
                uint8_t* out) {
  const uint64_t valid = offset >= fileLength ? 0 : std::min<uint64_t>(len, fileLength - offset);
  if (valid > 0) {
    file.Seek64(base + static_cast<int64_t>(offset), SeekOrigin::Beginning);
    std::size_t done = 0;
    while (done < valid) {
      const int32_t got = file.Read(out + done, static_cast<int32_t>(valid - done));
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
  }
  std::memset(out + valid, 0, len - valid);
  return true;
}

// Hashes a whole file from `offset`; also its length from there.
Digest HashFileFrom(const std::string& path, int64_t offset, int64_t* length, std::vector<uint8_t>& buffer) {
  FileStream in(path, fmOpenRead | fmShareDenyWrite);
  ::posix_fadvise(in.Handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
  in.Seek64(offset, SeekOrigin::Beginning);
  Sha256 h;
  int64_t total = 0;
  for (;;) {
    const int32_t got = in.Read(buffer.data(), static_cast<int32_t>(buffer.size()));
    if (got <= 0) break;
    h.Update(buffer.data(), static_cast<std::size_t>(got));
    total += got;
  }
  if (length) *length = total;
  return h.Final();
}

// Runs job(0) .. job(count - 1) on as many threads as there are cores;
// rethrows the first failure once every thread has stopped.
void OnEachCore(std::size_t count, const std::function<void(std::size_t)>& job) {
  const std::size_t threads = std::min<std::size_t>(count, std::max(1u, std::thread::hardware_concurrency()));
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::exception_ptr error;
  auto run = [&] {
    for (std::size_t i; (i = next++) < count;) {
      try {
        job(i);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!error) error = std::current_exception();
        next = count;
      }
    }
  };
  {
    std::vector<std::thread> pool;
    struct Joiner {
      std::vector<std::thread>& pool;
      ~Joiner() {
        for (std::thread& t : pool) t.join();
      }
    } joiner{pool};
    pool.reserve(threads);
    try {
      for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(run);
    } catch (const std::system_error&) {
      // Fewer threads than cores: those started and this one share the work.
    }
    run();
  }
  if (error) std::rethrow_exception(error);
}

// Progress over a known number of bytes.
class ByteProgress {
 public:
  ByteProgress(ProgressSink* sink, uint64_t total) : sink_(sink), total_(std::max<uint64_t>(total, 1)) {}
  void Add(uint64_t bytes) {
    done_ += bytes;
    if (!sink_) return;
    const int percent = static_cast<int>(std::min<uint64_t>(100, done_ * 100 / total_));
    if (percent != shown_) {
      shown_ = percent;
      sink_->SetPosition(percent);
    }
  }

 private:
  ProgressSink* sink_;
  uint64_t total_;
  uint64_t done_ = 0;
  int shown_ = -1;
};

ProtectOutcome Protect(const std::string& firstPiecePath, const std::string& sourcePath, RecoveryAmount amount,
                       ProgressSink* progress, const std::optional<Digest>& knownSource);

// What a check found, with what a repair needs beyond the public status.
struct Scan {
  SetStatus status;
  std::string stem;
  std::optional<RecoveryHeader> header;  // a sound header of the set's recovery pieces
  std::vector<uint64_t> dataSize;        // expected file sizes, with recovery pieces
  // From the checksum file: how many recovery pieces it lists, the source's
  // digest, and whether any recovery piece is there at all.
  uint32_t listedRecovery = 0;
  std::optional<Digest> listedSource;
  bool recoveryFilesPresent = false;
};

uint64_t DataPieceSize(const RecoveryHeader& h, uint32_t i) {
  return i + 1 < h.DataCount ? h.PieceSize : h.SetBytes - uint64_t{h.DataCount - 1} * h.PieceSize;
}

uint32_t GroupOfData(const RecoveryHeader& h, uint32_t i) {
  // Groups are within one piece of the same size: start from the estimate.
  auto g = static_cast<uint32_t>(uint64_t{i} * h.GroupCount / h.DataCount);
  while (g + 1 < h.GroupCount && RecoveryHeader::GroupStart(h.DataCount, h.GroupCount, g + 1) <= i) ++g;
  while (g > 0 && RecoveryHeader::GroupStart(h.DataCount, h.GroupCount, g) > i) --g;
  return g;
}

bool SameSet(const RecoveryHeader& a, const RecoveryHeader& b) {
  return a.SetId == b.SetId && a.SourceSize == b.SourceSize && a.SetBytes == b.SetBytes &&
         a.PieceSize == b.PieceSize && a.DataCount == b.DataCount && a.RecoveryCount == b.RecoveryCount &&
         a.GroupCount == b.GroupCount && a.GroupParity == b.GroupParity && a.SourceHash == b.SourceHash &&
         a.DataHashes == b.DataHashes && a.RecoveryHashes == b.RecoveryHashes;
}

struct Candidate {
  uint32_t number = 0;
  std::string path;
  std::optional<RecoveryHeader> header;
  std::string why;
  Wording whyWords;
};

// Why a piece is bad, in English and to be worded later.
void SetWhy(PieceStatus& p, const Text& text, std::vector<std::string> values = {}) {
  p.WhyWords = Wording{&text, std::move(values)};
  p.Why = p.WhyWords.In(EnglishText);
}
void SetWhy(PieceStatus& p, const Wording& words, const std::string& english) {
  p.WhyWords = words;
  p.Why = english;
}
void ClearWhy(PieceStatus& p) {
  p.Why.clear();
  p.WhyWords = Wording{};
}
// A note about a file that is not used, in English and to be worded later.
void AddNote(SetStatus& st, const Text& text, std::string value) {
  st.NoteWords.push_back(Wording{&text, {std::move(value)}});
  st.Notes.push_back(st.NoteWords.back().In(EnglishText));
}

// The text of a reason the recovery header's reader gives, when it has one.
const Text* HeaderReason(const std::string& why) {
  for (const Text* t : {&texts::HeaderNoSignature, &texts::HeaderOtherVersion, &texts::HeaderWrongLength,
                        &texts::HeaderChecksum}) {
    if (why == t->English) return t;
  }
  return nullptr;
}

// The recovery pieces present in `folder` for the set `name`, each with its
// header when that is sound and in its place.
std::vector<Candidate> ListRecoveryCandidates(const Folder& folder, const std::string& name) {
  std::vector<Candidate> candidates;
  for (auto& [number, path] : folder.Numbered(Lower(name) + ".r")) {
    Candidate c;
    c.number = number;
    c.path = path;
    c.header = recovery::ReadRecoveryHeader(path, &c.why);
    c.whyWords.text = HeaderReason(c.why);
    if (c.header && c.header->Index != number) {
      c.whyWords = Wording{&texts::HoldsOtherRecoveryPiece, {std::to_string(c.header->Index)}};
      c.why = c.whyWords.In(EnglishText);
      c.header.reset();
    }
    candidates.push_back(std::move(c));
  }
  return candidates;
}

const Candidate* CandidateAt(const std::vector<Candidate>& candidates, const std::string& path) {
  const auto it = std::find_if(candidates.begin(), candidates.end(), [&](const Candidate& c) { return c.path == path; });
  return it == candidates.end() ? nullptr : &*it;
}

// What the checksum file lists: data pieces by number, recovery pieces by name.
struct ListedSums {
  std::string path;
  std::map<uint32_t, Digest> data;
  std::vector<std::string> recoveryNames;
};

// Read only with `scan` (where the recovery pieces give no digests).
ListedSums ReadListedSums(const Folder& folder, const std::string& name, Scan* scan) {
  ListedSums listed;
  bool found = false;
  listed.path = folder.Resolve(name + ".sha256", &found);
  if (!found || !scan) return listed;
  const auto entries = recovery::ReadChecksumFile(listed.path);
  if (!entries) return listed;
  const std::string lowerName = Lower(name);
  for (const auto& e : *entries) {
    const std::string lower = Lower(e.Name);
    if (lower == lowerName) scan->listedSource = e.Hash;
    if (lower.size() >= lowerName.size() + 4 && lower.compare(0, lowerName.size() + 2, lowerName + ".r") == 0) {
      ++scan->listedRecovery;
      listed.recoveryNames.push_back(e.Name);
    }
    if (lower.size() < lowerName.size() + 4 || lower.compare(0, lowerName.size() + 2, lowerName + ".d") != 0) {
      continue;
    }
    const std::string digits = lower.substr(lowerName.size() + 2);
    uint32_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec == std::errc() && end == digits.data() + digits.size() && n >= 1 && digits.size() >= 2 &&
        n <= recovery::kMaxDataPieces) {
      listed.data[n] = e.Hash;
    }
  }
  return listed;
}

// How many data pieces to look at: what the recovery pieces say, else the
// set header's count, else the last piece the checksum file lists.
uint32_t DataPiecesToCheck(const std::map<std::array<uint8_t, 16>, const RecoveryHeader*>& identities,
                           const Folder& folder, const std::string& chosen, const ListedSums& listed) {
  uint32_t count = 0;
  for (const auto& [id, h] : identities) count = std::max(count, h->DataCount);
  if (!identities.empty()) return count;
  bool firstFound = false;
  const std::string first = folder.Resolve(ExtractFileName(JoinPiecePath(chosen, 1)), &firstFound);
  LocatedPieceSet located;
  if (firstFound) {
    try {
      if (LocatePieceSet(first, located) != JoinNotPieceSet) {
        count = static_cast<uint32_t>(
            std::clamp<int32_t>(located.Header.PieceCount, 0, static_cast<int32_t>(recovery::kMaxDataPieces)));
      }
    } catch (const PieceSetError&) {
    }
  }
  return count == 0 ? listed.data.rbegin()->first : count;
}

// A data piece as found on the disk, hashed once.
struct Found {
  std::string path;
  bool present = false;
  int64_t size = -1;
  Digest hash{};
};

std::vector<Found> HashDataPieces(const Folder& folder, const std::string& chosen, uint32_t count,
                                  ProgressSink* progress) {
  std::vector<Found> data(count);
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    data[i].path = folder.Resolve(ExtractFileName(JoinPiecePath(chosen, static_cast<int32_t>(i + 1))), &data[i].present);
    if (data[i].present) total += static_cast<uint64_t>(std::max<int64_t>(FileSizeOf(data[i].path), 0));
  }
  ByteProgress bytes(progress, total);
  std::vector<uint8_t> buffer(kReadChunk);
  for (Found& f : data) {
    if (!f.present) continue;
    try {
      f.hash = HashFileFrom(f.path, 0, &f.size, buffer);
    } catch (const FileError& e) {
      detail::RethrowAsPieceSetError(e.Path());
    }
    bytes.Add(static_cast<uint64_t>(f.size));
  }
  return data;
}

// The identity most pieces agree with; the others belong to other sets
// (noted). Null when none is left.
const RecoveryHeader* ChooseIdentity(const std::map<std::array<uint8_t, 16>, const RecoveryHeader*>& identities,
                                     const std::vector<Found>& data, const std::vector<Candidate>& candidates,
                                     const std::string& name, SetStatus& st) {
  const RecoveryHeader* chosen = nullptr;
  std::size_t best = 0;
  for (const auto& [id, h] : identities) {
    std::size_t matches = 0;
    for (uint32_t i = 0; i < h->DataCount && i < data.size(); ++i)
      if (data[i].present && data[i].hash == h->DataHashes[i]) ++matches;
    if (!chosen || matches > best) {
      chosen = h;
      best = matches;
    }
  }
  const bool anyPresent = std::any_of(data.begin(), data.end(), [](const Found& f) { return f.present; });
  if (chosen && best == 0 && anyPresent) {
    AddNote(st, texts::NoteOtherSetsRecovery, name);
    chosen = nullptr;
  }
  for (const Candidate& c : candidates) {
    if (c.header && chosen && !SameSet(*c.header, *chosen) && c.header->SetId != chosen->SetId) {
      AddNote(st, texts::NoteOtherSetsRecoveryPiece, c.path);
    }
  }
  return chosen;
}

// The state of recovery piece `n` of the set `h` found at `path`.
void CheckRecoveryPiece(const RecoveryHeader& h, uint32_t n, const Candidate* c, std::vector<uint8_t>& buffer,
                        PieceStatus& p) {
  p.State = PieceState::Damaged;
  if (!c || !c->header) {
    if (c && !c->why.empty()) {
      SetWhy(p, c->whyWords, c->why);
    } else {
      SetWhy(p, texts::NotRecoveryPiece);
    }
    return;
  }
  if (!SameSet(*c->header, h)) {
    SetWhy(p, texts::OtherSetsRecoveryPiece);
    return;
  }
  int64_t length = 0;
  Digest payload{};
  try {
    payload = HashFileFrom(p.Path, static_cast<int64_t>(h.EncodedLength()), &length, buffer);
  } catch (const FileError& e) {
    detail::RethrowAsPieceSetError(e.Path());
  }
  if (static_cast<uint64_t>(length) != h.PieceSize) {
    SetWhy(p, texts::RecoveryDataSize, {std::to_string(length), std::to_string(h.PieceSize)});
  } else if (payload != h.RecoveryHashes[n - 1]) {
    SetWhy(p, texts::ChecksumMismatch);
  } else {
    p.State = PieceState::Good;
    ClearWhy(p);
  }
}

// The set's state against the digests of its recovery pieces.
void StatusFromRecovery(const RecoveryHeader& h, const std::vector<Found>& data, const std::vector<Candidate>& candidates,
                        const Folder& folder, const std::string& name, Scan& scan) {
  SetStatus& st = scan.status;
  scan.header = h;
  st.HasChecksums = st.HasRecovery = true;
  st.ChecksumSource = "the recovery pieces";
  for (uint32_t g = 0; g < h.GroupCount; ++g) {
    const uint32_t first = RecoveryHeader::GroupStart(h.DataCount, h.GroupCount, g);
    st.Groups.push_back(
        GroupStatus{first, RecoveryHeader::GroupStart(h.DataCount, h.GroupCount, g + 1) - first, h.GroupParity, 0});
  }
  for (uint32_t i = 0; i < h.DataCount; ++i) {
    PieceStatus p;
    p.Path = data[i].path;
    p.Number = i + 1;
    p.Group = GroupOfData(h, i);
    const uint64_t expected = DataPieceSize(h, i);
    scan.dataSize.push_back(expected);
    if (!data[i].present) {
      p.State = PieceState::Missing;
    } else if (static_cast<uint64_t>(data[i].size) != expected) {
      p.State = PieceState::Damaged;
      SetWhy(p, texts::WrongSize, {std::to_string(data[i].size), std::to_string(expected)});
    } else if (data[i].hash != h.DataHashes[i]) {
      p.State = PieceState::Damaged;
      SetWhy(p, texts::ChecksumMismatch);
    } else {
      p.State = PieceState::Good;
    }
    st.Data.push_back(std::move(p));
  }
  std::vector<uint8_t> buffer(kReadChunk);
  for (uint32_t n = 1; n <= h.RecoveryCount; ++n) {
    PieceStatus p;
    p.Recovery = true;
    p.Number = n;
    p.Group = (n - 1) / h.GroupParity;
    p.State = PieceState::Missing;
    bool found = false;
    p.Path = folder.Resolve(name + RecoverySuffix(n), &found);
    if (found) CheckRecoveryPiece(h, n, CandidateAt(candidates, p.Path), buffer, p);
    st.Recovery.push_back(std::move(p));
  }
  for (const PieceStatus& p : st.Data)
    if (p.State != PieceState::Good) ++st.Groups[p.Group].Bad;
  for (const PieceStatus& p : st.Recovery)
    if (p.State != PieceState::Good) ++st.Groups[p.Group].Bad;
}

// The set's state against the checksum file alone: it checks, it cannot
// rebuild.
void StatusFromChecksumFile(const ListedSums& listed, const std::vector<Found>& data, const Folder& folder,
                            SetStatus& st) {
  const auto count = static_cast<uint32_t>(data.size());
  bool anyMatch = std::none_of(data.begin(), data.end(), [](const Found& f) { return f.present; });
  for (const auto& [n, hash] : listed.data)
    if (n <= count && data[n - 1].present && data[n - 1].hash == hash) anyMatch = true;
  if (listed.data.empty() || !anyMatch) {
    if (!listed.data.empty()) {
      AddNote(st, texts::NoteOtherSetsChecksumFile, listed.path);
    }
    return;
  }
  st.HasChecksums = true;
  st.ChecksumSource = listed.path;
  for (uint32_t i = 0; i < count; ++i) {
    PieceStatus p;
    p.Path = data[i].path;
    p.Number = i + 1;
    const auto it = listed.data.find(i + 1);
    if (!data[i].present) {
      p.State = PieceState::Missing;
    } else if (it == listed.data.end()) {
      p.State = PieceState::Unchecked;
    } else if (it->second != data[i].hash) {
      p.State = PieceState::Damaged;
      SetWhy(p, texts::ChecksumMismatch);
    } else {
      p.State = PieceState::Good;
    }
    st.Data.push_back(std::move(p));
  }
  // Recovery pieces it lists but that are gone (or are not this set's).
  uint32_t number = 0;
  for (const std::string& name : listed.recoveryNames) {
    PieceStatus p;
    p.Recovery = true;
    p.Number = ++number;
    bool present = false;
    p.Path = folder.Resolve(name, &present);
    p.State = present ? PieceState::Damaged : PieceState::Missing;
    if (present) SetWhy(p, texts::NotThisSetsRecoveryPiece);
    st.Recovery.push_back(std::move(p));
  }
}

Scan ScanSet(const std::string& chosen, ProgressSink* progress) {
  Scan scan;
  scan.stem = StemOf(chosen);
  const Folder folder(ExtractFilePath(chosen));
  const std::string name = ExtractFileName(scan.stem);

  // The recovery pieces present, by identity; the checksum file when there
  // are none.
  const std::vector<Candidate> candidates = ListRecoveryCandidates(folder, name);
  scan.recoveryFilesPresent = !candidates.empty();
  std::map<std::array<uint8_t, 16>, const RecoveryHeader*> identities;
  for (const Candidate& c : candidates)
    if (c.header && !identities.count(c.header->SetId)) identities[c.header->SetId] = &*c.header;
  const ListedSums listed = ReadListedSums(folder, name, identities.empty() ? &scan : nullptr);
  if (identities.empty() && listed.data.empty()) return scan;  // nothing to check against

  const std::vector<Found> data =
      HashDataPieces(folder, chosen, DataPiecesToCheck(identities, folder, chosen, listed), progress);
  if (const RecoveryHeader* h = ChooseIdentity(identities, data, candidates, name, scan.status)) {
    StatusFromRecovery(*h, data, candidates, folder, name, scan);
  } else {
    StatusFromChecksumFile(listed, data, folder, scan.status);
  }
  return scan;
}

// A temporary file for each rebuilt shard of group `g` (k data shards
// first, starting at data piece `first`); a recovery piece starts with its
// own header.
std::vector<std::unique_ptr<AtomicFile>> OpenRebuiltPieces(const RecoveryHeader& h, uint32_t g, uint32_t first, int k,
                                                          const std::vector<int>& wanted,
                                                          const std::function<const std::string&(int)>& pathOf,
                                                          const std::string& owner) {
  std::vector<std::unique_ptr<AtomicFile>> outputs;
  for (int s : wanted) {
    outputs.push_back(std::make_unique<AtomicFile>(pathOf(s), owner));
    if (s < k) continue;
    RecoveryHeader own = h;
    own.Row = static_cast<uint32_t>(s - k);
    own.Group = g;
    own.GroupFirst = first;
    own.GroupData = static_cast<uint32_t>(k);
    own.Index = g * h.GroupParity + own.Row + 1;
    std::vector<uint8_t> head(own.EncodedLength());
    own.EncodeTo(head.data());
    outputs.back()->Stream().WriteBuffer(head.data(), static_cast<int32_t>(head.size()));
  }
  return outputs;
}

// Writes `keep` rebuilt bytes of each wanted shard of this stripe, hashing them.
void WriteRebuiltStripe(const std::vector<uint64_t>& lengths, uint64_t offset, std::size_t len,
                        const std::vector<uint8_t*>& outPtr, std::vector<Sha256>& hashes,
                        std::vector<std::unique_ptr<AtomicFile>>& outputs) {
  for (std::size_t w = 0; w < outputs.size(); ++w) {
    const uint64_t keep = offset >= lengths[w] ? 0 : std::min<uint64_t>(len, lengths[w] - offset);
    if (keep == 0) continue;
    hashes[w].Update(outPtr[w], keep);
    outputs[w]->Stream().WriteBuffer(outPtr[w], static_cast<int32_t>(keep));
  }
}

// The rebuilt shards take their names only when each matches its digest.
void CommitRebuilt(std::vector<std::unique_ptr<AtomicFile>>& outputs, std::vector<Sha256>& hashes,
                   const std::vector<Digest>& expected) {
  for (std::size_t w = 0; w < outputs.size(); ++w) {
    if (hashes[w].Final() != expected[w]) {
      const std::string& path = outputs[w]->Target();
      throw WordedError(Kind::DamagedData, path, Wording{&texts::RebuiltNotWritten, {path}});
    }
  }
  std::vector<AtomicFile*> all;
  for (auto& o : outputs) all.push_back(o.get());
  CommitAll(all);
}

// Rebuilds the bad shards of group `g` into temporary files, checks each
// against its recorded digest, and only then renames them all into place.
void RebuildGroup(const Scan& scan, uint32_t g, std::vector<std::string>& rebuilt, ByteProgress& bytes) {
  const RecoveryHeader& h = *scan.header;
  const SetStatus& st = scan.status;
  const GroupStatus& group = st.Groups[g];
  const auto k = static_cast<int>(group.DataCount);
  const auto m = static_cast<int>(group.ParityCount);
  auto pieceOf = [&](int shard) -> const PieceStatus& {
    return shard < k ? st.Data[group.First + static_cast<uint32_t>(shard)]
                     : st.Recovery[g * h.GroupParity + static_cast<uint32_t>(shard - k)];
  };
  std::vector<bool> good(static_cast<std::size_t>(k + m));
  std::vector<int> wanted;
  for (int s = 0; s < k + m; ++s) {
    good[static_cast<std::size_t>(s)] = pieceOf(s).State == PieceState::Good;
    if (!good[static_cast<std::size_t>(s)]) wanted.push_back(s);
  }
  if (wanted.empty()) return;
  GroupCode code(k, m);
  if (!code.PlanDecode(good, wanted)) {
    throw WordedError(Kind::DamagedData, pieceOf(wanted.front()).Path,
                      [st](Translator t) { return DescribeShortfall(st, t); });
  }
  const auto headerLength = static_cast<int64_t>(h.EncodedLength());
  auto lengthOf = [&](int shard) -> uint64_t {
    return shard < k ? scan.dataSize[group.First + static_cast<uint32_t>(shard)] : h.PieceSize;
  };
  auto baseOf = [&](int shard) -> int64_t { return shard < k ? 0 : headerLength; };

  std::vector<std::unique_ptr<FileStream>> sources;
  for (int s : code.Sources()) sources.push_back(std::make_unique<FileStream>(pieceOf(s).Path, fmOpenRead | fmShareDenyWrite));
  std::vector<std::unique_ptr<AtomicFile>> outputs = OpenRebuiltPieces(
      h, g, group.First, k, wanted, [&](int s) -> const std::string& { return pieceOf(s).Path; }, ExtractFileName(scan.stem));
  std::vector<Sha256> hashes(wanted.size());
  std::vector<uint64_t> lengths;
  std::vector<Digest> expected;
  for (int s : wanted) {
    lengths.push_back(lengthOf(s));
    expected.push_back(s < k ? h.DataHashes[group.First + static_cast<uint32_t>(s)]
                             : h.RecoveryHashes[g * h.GroupParity + static_cast<uint32_t>(s - k)]);
  }

  const std::size_t stripe = StripeFor(static_cast<std::size_t>(k) + wanted.size(), h.PieceSize);
  detail::LargeBuffer in(stripe * static_cast<std::size_t>(k)), out(stripe * wanted.size());
  std::vector<const uint8_t*> inPtr;
  std::vector<uint8_t*> outPtr;
  for (int i = 0; i < k; ++i) inPtr.push_back(in.data() + stripe * static_cast<std::size_t>(i));
  for (std::size_t i = 0; i < wanted.size(); ++i) outPtr.push_back(out.data() + stripe * i);

  for (uint64_t offset = 0; offset < h.PieceSize; offset += stripe) {
    const auto len = static_cast<std::size_t>(std::min<uint64_t>(stripe, h.PieceSize - offset));
    for (std::size_t i = 0; i < sources.size(); ++i) {
      const int s = code.Sources()[i];
      if (!ReadStripe(*sources[i], baseOf(s), offset, len, lengthOf(s), in.data() + stripe * i)) {
        throw WordedError(Kind::DamagedData, sources[i]->Path(),
                          Wording{&texts::PieceChangedWhileRepaired, {sources[i]->Path()}});
      }
    }
    code.Decode(len, inPtr.data(), outPtr.data());
    WriteRebuiltStripe(lengths, offset, len, outPtr, hashes, outputs);
    bytes.Add(len * (sources.size() + wanted.size()));
  }
  CommitRebuilt(outputs, hashes, expected);
  for (int s : wanted) rebuilt.push_back(pieceOf(s).Path);
}

std::vector<std::string> RepairScan(const Scan& scan, ProgressSink* progress, Translator translate) {
  const SetStatus& st = scan.status;
  std::vector<std::string> rebuilt;
  if (st.BadPieces().empty()) return rebuilt;
  if (!st.HasRecovery) {
    const PieceStatus& bad = *st.BadPieces().front();
    throw PieceSetError(st.Recovery.empty() ? Kind::Refused : Kind::DamagedData, bad.Path,
                        translate(texts::CannotRepair) + "\r" + DescribeBadPieces(st, translate) + "\r" +
                            DescribeShortfall(st, translate));
  }
  if (!st.CanRepair()) {
    throw PieceSetError(Kind::DamagedData, st.BadPieces().front()->Path,
                        translate(texts::CannotRepair) + "\r" + DescribeBadPieces(st, translate) + "\r" +
                            DescribeShortfall(st, translate));
  }
  uint64_t total = 0;
  for (const GroupStatus& g : st.Groups)
    if (g.Bad > 0) total += scan.header->PieceSize * (g.DataCount + g.Bad);
  ByteProgress bytes(progress, total);
  try {
    for (uint32_t g = 0; g < st.Groups.size(); ++g)
      if (st.Groups[g].Bad > 0) RebuildGroup(scan, g, rebuilt, bytes);
  } catch (const FileError& e) {
    detail::RethrowAsPieceSetError(e.Path());
  } catch (const StreamError& e) {
    throw PieceSetError(Kind::Io, scan.stem, scan.stem + ": " + e.what());
  }
  return rebuilt;
}

// The shards of a group a repair reads, hashes and rebuilds in one pass.
struct Shard {
  enum class State { Good, Unverified, Bad };
  PieceStatus* status = nullptr;
  uint64_t length = 0;  // the bytes that count (the rest of the shard is zeros)
  int64_t base = 0;     // where they start in the file
  Digest expected{};
  State state = State::Unverified;
};

// Reads the stripe [offset, offset + len) of `files` (each into its slot of
// `buffers`), hashing those given a digest; half of them on a second thread
// where there is one.
void ReadStripes(std::vector<FileStream*>& files, const std::vector<Shard*>& shards, std::vector<Sha256*>& hashes,
                 uint64_t offset, std::size_t len, const std::vector<uint8_t*>& buffers) {
  const std::size_t n = files.size();
  auto work = [&](std::size_t from, std::size_t step) {
    for (std::size_t i = from; i < n; i += step) {
      if (!ReadStripe(*files[i], shards[i]->base, offset, len, shards[i]->length, buffers[i])) {
        throw WordedError(Kind::DamagedData, files[i]->Path(),
                          Wording{&texts::PieceChangedWhileRepaired, {files[i]->Path()}});
      }
      if (hashes[i] && offset < shards[i]->length) {
        hashes[i]->Update(buffers[i], static_cast<std::size_t>(std::min<uint64_t>(len, shards[i]->length - offset)));
      }
    }
  };
  if (n < 2 || std::thread::hardware_concurrency() < 2) {
    work(0, 1);
    return;
  }
  std::exception_ptr error;
  std::thread other([&] {
    try {
      work(1, 2);
    } catch (...) {
      error = std::current_exception();
    }
  });
  try {
    work(0, 2);
  } catch (...) {
    other.join();
    throw;
  }
  other.join();
  if (error) std::rethrow_exception(error);
}

// The shards a pass reads: the sources of the rebuild first (in the order
// the decoder takes them), then every other shard not verified yet.
std::vector<int> ShardsToRead(const std::vector<Shard>& shards, const std::vector<int>& sources) {
  std::vector<int> reads = sources;
  for (int s = 0; s < static_cast<int>(shards.size()); ++s) {
    if (shards[static_cast<std::size_t>(s)].state == Shard::State::Unverified &&
        std::find(reads.begin(), reads.end(), s) == reads.end()) {
      reads.push_back(s);
    }
  }
  return reads;
}

// Marks each shard read and hashed Good or Bad; false when one of the first
// `sourceCount` (those a rebuild came from) is Bad.
bool VerifyReadShards(const std::vector<Shard*>& readShards, std::vector<Sha256*>& hashes, std::size_t sourceCount) {
  bool sourcesGood = true;
  for (std::size_t i = 0; i < readShards.size(); ++i) {
    Shard& shard = *readShards[i];
    if (!hashes[i]) continue;
    if (hashes[i]->Final() == shard.expected) {
      shard.state = Shard::State::Good;
      shard.status->State = PieceState::Good;
    } else {
      shard.state = Shard::State::Bad;
      shard.status->State = PieceState::Damaged;
      SetWhy(*shard.status, texts::ChecksumMismatch);
      if (i < sourceCount) sourcesGood = false;
    }
  }
  return sourcesGood;
}

// One pass over group `shards` (k data then m recovery): reads the shards
// that rebuild `wanted` and every shard not verified yet, hashing the
// latter, and writes the wanted ones under temporary names. They take their
// names only when every shard they were rebuilt from is verified and each
// matches its recorded SHA-256. False when a shard read turned out damaged
// (the caller plans again with what is now known).
bool RepairPass(const RecoveryHeader& h, uint32_t g, int k, std::vector<Shard>& shards, const std::vector<int>& wanted,
                const std::string& owner, std::vector<std::string>& rebuilt, ByteProgress& bytes) {
  const int m = static_cast<int>(shards.size()) - k;
  GroupCode code(k, m);
  std::vector<bool> usable(shards.size());
  for (std::size_t s = 0; s < shards.size(); ++s) usable[s] = shards[s].state != Shard::State::Bad;
  if (!wanted.empty() && !code.PlanDecode(usable, wanted)) return false;
  const std::vector<int> reads = ShardsToRead(shards, wanted.empty() ? std::vector<int>{} : code.Sources());
  const std::size_t sourceCount = wanted.empty() ? 0 : static_cast<std::size_t>(k);

  std::vector<std::unique_ptr<FileStream>> streams;
  std::vector<FileStream*> files;
  std::vector<Shard*> readShards;
  std::vector<Sha256> hashStore(reads.size());
  std::vector<Sha256*> hashes;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    Shard& shard = shards[static_cast<std::size_t>(reads[i])];
    streams.push_back(std::make_unique<FileStream>(shard.status->Path, fmOpenRead | fmShareDenyWrite));
    ::posix_fadvise(streams.back()->Handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
    files.push_back(streams.back().get());
    readShards.push_back(&shard);
    hashes.push_back(shard.state == Shard::State::Unverified ? &hashStore[i] : nullptr);
  }
  auto shardOf = [&](int s) -> Shard& { return shards[static_cast<std::size_t>(s)]; };
  std::vector<std::unique_ptr<AtomicFile>> outputs =
      OpenRebuiltPieces(h, g, RecoveryHeader::GroupStart(h.DataCount, h.GroupCount, g), k, wanted,
                        [&](int s) -> const std::string& { return shardOf(s).status->Path; }, owner);
  std::vector<Sha256> outHashes(wanted.size());
  std::vector<uint64_t> lengths;
  std::vector<Digest> expected;
  for (int s : wanted) {
    lengths.push_back(shardOf(s).length);
    expected.push_back(shardOf(s).expected);
  }

  const std::size_t stripe = StripeFor(reads.size() + wanted.size(), h.PieceSize);
  detail::LargeBuffer in(stripe * reads.size()), out(stripe * wanted.size());
  std::vector<uint8_t*> inPtr, outPtr;
  for (std::size_t i = 0; i < reads.size(); ++i) inPtr.push_back(in.data() + stripe * i);
  for (std::size_t i = 0; i < wanted.size(); ++i) outPtr.push_back(out.data() + stripe * i);
  const std::vector<const uint8_t*> sources(inPtr.begin(), inPtr.begin() + static_cast<std::ptrdiff_t>(sourceCount));

  for (uint64_t offset = 0; offset < h.PieceSize; offset += stripe) {
    const auto len = static_cast<std::size_t>(std::min<uint64_t>(stripe, h.PieceSize - offset));
    ReadStripes(files, readShards, hashes, offset, len, inPtr);
    if (!wanted.empty()) code.Decode(len, sources.data(), outPtr.data());
    WriteRebuiltStripe(lengths, offset, len, outPtr, outHashes, outputs);
    bytes.Add(len * (reads.size() + wanted.size()));
  }

  if (!VerifyReadShards(readShards, hashes, sourceCount)) return false;  // the outputs are dropped with `outputs`
  CommitRebuilt(outputs, outHashes, expected);
  for (int s : wanted) {
    Shard& shard = shardOf(s);
    shard.state = Shard::State::Good;
    shard.status->State = PieceState::Good;
    ClearWhy(*shard.status);
    rebuilt.push_back(shard.status->Path);
  }
  return true;
}

// The one identity of the recovery pieces present; null when there is none,
// or more than one.
const RecoveryHeader* SingleIdentity(const std::vector<Candidate>& candidates) {
  const RecoveryHeader* found = nullptr;
  for (const Candidate& c : candidates) {
    if (!c.header) continue;
    if (found && found->SetId != c.header->SetId) return nullptr;
    if (!found) found = &*c.header;
  }
  return found;
}

// The data pieces as shards: missing ones and those of the wrong size are
// known bad without reading them.
void DataShards(const RecoveryHeader& h, const Folder& folder, const std::string& chosen, SetStatus& st,
                std::vector<Shard>& data) {
  st.Data.resize(h.DataCount);
  data.resize(h.DataCount);
  for (uint32_t i = 0; i < h.DataCount; ++i) {
    PieceStatus& p = st.Data[i];
    p.Number = i + 1;
    p.Group = GroupOfData(h, i);
    bool present = false;
    p.Path = folder.Resolve(ExtractFileName(JoinPiecePath(chosen, static_cast<int32_t>(i + 1))), &present);
    Shard& shard = data[i];
    shard.status = &p;
    shard.length = DataPieceSize(h, i);
    shard.expected = h.DataHashes[i];
    const int64_t size = present ? FileSizeOf(p.Path) : -1;
    p.State = PieceState::Unchecked;
    if (size < 0) {
      p.State = PieceState::Missing;
    } else if (static_cast<uint64_t>(size) != shard.length) {
      p.State = PieceState::Damaged;
      SetWhy(p, texts::WrongSize, {std::to_string(size), std::to_string(shard.length)});
    }
    if (p.State != PieceState::Unchecked) shard.state = Shard::State::Bad;
  }
}

// The recovery pieces as shards: missing ones, those of another set and
// those of the wrong size are known bad without reading them.
void RecoveryShards(const RecoveryHeader& h, const Folder& folder, const std::string& name,
                    const std::vector<Candidate>& candidates, SetStatus& st, std::vector<Shard>& parity) {
  const auto headerLength = static_cast<int64_t>(h.EncodedLength());
  st.Recovery.resize(h.RecoveryCount);
  parity.resize(h.RecoveryCount);
  for (uint32_t n = 1; n <= h.RecoveryCount; ++n) {
    PieceStatus& p = st.Recovery[n - 1];
    p.Recovery = true;
    p.Number = n;
    p.Group = (n - 1) / h.GroupParity;
    bool present = false;
    p.Path = folder.Resolve(name + RecoverySuffix(n), &present);
    Shard& shard = parity[n - 1];
    shard.status = &p;
    shard.length = h.PieceSize;
    shard.base = headerLength;
    shard.expected = h.RecoveryHashes[n - 1];
    p.State = PieceState::Unchecked;
    const Candidate* c = CandidateAt(candidates, p.Path);
    if (!present) {
      p.State = PieceState::Missing;
    } else if (!c || !c->header) {
      p.State = PieceState::Damaged;
      if (c && !c->why.empty()) {
      SetWhy(p, c->whyWords, c->why);
    } else {
      SetWhy(p, texts::NotRecoveryPiece);
    }
    } else if (!SameSet(*c->header, h)) {
      p.State = PieceState::Damaged;
      SetWhy(p, texts::OtherSetsRecoveryPiece);
    } else if (const int64_t size = FileSizeOf(p.Path); size != headerLength + static_cast<int64_t>(h.PieceSize)) {
      p.State = PieceState::Damaged;
      SetWhy(p, texts::RecoveryDataSize, {std::to_string(size - headerLength), std::to_string(h.PieceSize)});
    }
    if (p.State != PieceState::Unchecked) shard.state = Shard::State::Bad;
  }
}

// Passes over one group until every shard is verified and the bad ones are
// rebuilt (with `dataOnly`, the bad data shards). The shards are worked on
// by value and written back at the end. False when this way cannot finish.
bool RepairGroupInPasses(const RecoveryHeader& h, uint32_t g, int k, const std::vector<Shard*>& list, bool dataOnly,
                         const std::string& owner, std::vector<std::string>& rebuilt, ByteProgress& bytes) {
  std::vector<Shard> shards;
  for (const Shard* s : list) shards.push_back(*s);
  auto badCount = [&] {
    return std::count_if(shards.begin(), shards.end(), [](const Shard& s) { return s.state == Shard::State::Bad; });
  };
  for (;;) {
    std::vector<int> wanted;
    bool unverified = false;
    for (int s = 0; s < static_cast<int>(shards.size()); ++s) {
      if (shards[static_cast<std::size_t>(s)].state == Shard::State::Bad && (!dataOnly || s < k)) wanted.push_back(s);
      if (shards[static_cast<std::size_t>(s)].state == Shard::State::Unverified) unverified = true;
    }
    if (wanted.empty() && !unverified) break;
    if (wanted.size() > h.GroupParity) return false;
    // A pass that fails has found another bad piece; one that finds
    // nothing new cannot go on.
    const auto badBefore = badCount();
    if (!RepairPass(h, g, k, shards, wanted, owner, rebuilt, bytes) && badCount() == badBefore) return false;
  }
  for (std::size_t i = 0; i < list.size(); ++i) *list[i] = shards[i];
  return true;
}

// A repair that reads each good piece once where it can: the pieces that
// are missing or of the wrong size are rebuilt from the others while those
// are read and hashed, and only the rebuilt pieces are checked afterwards
// (against their recorded SHA-256, before they take their names). nullopt
// when it cannot go this way (no recovery piece, recovery pieces of several
// identities, a group with more bad pieces than recovery pieces): the caller
// then checks the whole set first, and reports what it finds. With
// `dataOnly`, bad recovery pieces are left as they are (a join rebuilds only
// what it needs, and may read from a medium it cannot write).
std::optional<RepairOutcome> RepairInOnePass(const std::string& chosen, ProgressSink* progress, bool dataOnly) {
  const std::string stem = StemOf(chosen);
  const Folder folder(ExtractFilePath(chosen));
  const std::string name = ExtractFileName(stem);
  const std::vector<Candidate> candidates = ListRecoveryCandidates(folder, name);
  const RecoveryHeader* found = SingleIdentity(candidates);
  if (!found) return std::nullopt;
  const RecoveryHeader h = *found;

  RepairOutcome outcome;
  SetStatus& st = outcome.After;
  st.HasChecksums = st.HasRecovery = true;
  st.ChecksumSource = "the recovery pieces";
  std::vector<Shard> data, parity;
  DataShards(h, folder, chosen, st, data);
  RecoveryShards(h, folder, name, candidates, st, parity);
  for (uint32_t g = 0; g < h.GroupCount; ++g) {
    const uint32_t first = RecoveryHeader::GroupStart(h.DataCount, h.GroupCount, g);
    st.Groups.push_back(
        GroupStatus{first, RecoveryHeader::GroupStart(h.DataCount, h.GroupCount, g + 1) - first, h.GroupParity, 0});
  }
  auto groupShards = [&](uint32_t g) {
    const GroupStatus& group = st.Groups[g];
    std::vector<Shard*> list;
    for (uint32_t j = 0; j < group.DataCount; ++j) list.push_back(&data[group.First + j]);
    for (uint32_t r = 0; r < h.GroupParity; ++r) list.push_back(&parity[g * h.GroupParity + r]);
    return list;
  };
  for (uint32_t g = 0; g < h.GroupCount; ++g) {
    const auto list = groupShards(g);
    const auto bad = std::count_if(list.begin(), list.end(), [](const Shard* s) { return s->state == Shard::State::Bad; });
    if (bad > static_cast<std::ptrdiff_t>(h.GroupParity)) return std::nullopt;
  }

  ByteProgress bytes(progress, h.PieceSize * (uint64_t{h.DataCount} + h.RecoveryCount));
  try {
    for (uint32_t g = 0; g < h.GroupCount; ++g) {
      const auto k = static_cast<int>(st.Groups[g].DataCount);
      if (!RepairGroupInPasses(h, g, k, groupShards(g), dataOnly, name, outcome.Rebuilt, bytes)) return std::nullopt;
    }
  } catch (const FileError& e) {
    detail::RethrowAsPieceSetError(e.Path());
  } catch (const StreamError& e) {
    throw PieceSetError(Kind::Io, stem, stem + ": " + e.what());
  }
  return outcome;
}

// Every header lists every digest: written once all are known, at the
// start of each recovery piece (whose payload follows a placeholder).
// The header of recovery piece `n` of the set `h`.
std::vector<uint8_t> OwnHeaderBytes(const RecoveryHeader& h, uint32_t n) {
  RecoveryHeader own = h;
  own.Index = n;
  own.Group = (n - 1) / h.GroupParity;
  own.Row = (n - 1) % h.GroupParity;
  own.GroupFirst = RecoveryHeader::GroupStart(h.DataCount, h.GroupCount, own.Group);
  own.GroupData = RecoveryHeader::GroupStart(h.DataCount, h.GroupCount, own.Group + 1) - own.GroupFirst;
  own.StripeSize = static_cast<uint32_t>(StripeFor(own.GroupData + h.GroupParity, h.PieceSize));
  std::vector<uint8_t> bytes(h.EncodedLength());
  own.EncodeTo(bytes.data());
  return bytes;
}

void WriteRecoveryHeaders(const RecoveryHeader& h, std::vector<std::unique_ptr<AtomicFile>>& pieces) {
  for (uint32_t n = 1; n <= h.RecoveryCount; ++n) {
    const std::vector<uint8_t> bytes = OwnHeaderBytes(h, n);
    FileStream& open = pieces[n - 1]->Stream();
    if (open.Handle() >= 0) {
      // Still open: flushed when it is committed.
      open.Seek64(0, SeekOrigin::Beginning);
      open.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
      continue;
    }
    // The payload is sealed: the header goes over its placeholder through a
    // descriptor of its own.
    FileStream s(pieces[n - 1]->TempPath(), fmOpenReadWrite);
    s.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    s.Flush();
    s.Close();
  }
}

// The digest of a whole recovery piece (0-based) when it can be had without
// reading the file, else nullopt.
using KnownDigest = std::function<std::optional<Digest>(std::size_t)>;

// Renames the recovery pieces into place, then writes the checksum file
// that lists them.
void CommitProtection(const std::string& folder, const std::string& name, const std::vector<std::string>& pieceNames,
                      const std::vector<Digest>& dataHashes, const Digest& sourceHash,
                      std::vector<std::unique_ptr<AtomicFile>>& pieces, ProtectOutcome& outcome,
                      const KnownDigest& known = nullptr) {
  std::string text;
  for (std::size_t i = 0; i < pieceNames.size(); ++i) text += recovery::FormatChecksumLine({pieceNames[i], dataHashes[i]});
  std::vector<AtomicFile*> all;
  for (auto& piece : pieces) all.push_back(piece.get());
  std::vector<Digest> whole(pieces.size());
  OnEachCore(pieces.size(), [&](std::size_t n) {
    if (std::optional<Digest> d = known ? known(n) : std::nullopt) {
      whole[n] = *d;
      return;
    }
    std::vector<uint8_t> buffer(kReadChunk);
    whole[n] = HashFileFrom(pieces[n]->TempPath(), 0, nullptr, buffer);
  });
  for (std::size_t n = 0; n < pieces.size(); ++n) {
    text += recovery::FormatChecksumLine({ExtractFileName(pieces[n]->Target()), whole[n]});
  }
  CommitAll(all);
  for (auto& piece : pieces) outcome.RecoveryPaths.push_back(piece->Target());
  text += recovery::FormatChecksumLine({name, sourceHash});
  AtomicFile sums(folder + name + ".sha256", name);
  sums.Stream().WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
  sums.Finish();
  outcome.ChecksumPath = sums.Target();
}

// The group plan of a split: G groups, m recovery pieces in each.
struct Plan {
  uint32_t groups = 1;
  uint32_t parity = 0;
  uint32_t largest = 0;
};

Plan PlanGroups(uint32_t d, RecoveryAmount amount) {
  Plan p;
  for (uint32_t g = 1; g <= d; ++g) {
    const uint32_t k = (d + g - 1) / g;
    const uint32_t m = amount.kind == RecoveryAmount::Kind::Count
                           ? static_cast<uint32_t>(amount.value)
                           : std::max<uint32_t>(1, (k * static_cast<uint32_t>(amount.value) + 99) / 100);
    if (k + m <= static_cast<uint32_t>(recovery::kMaxShards)) {
      p.groups = g;
      p.parity = m;
      p.largest = k;
      return p;
    }
  }
  throw WordedError(Kind::Refused, std::string(), Wording{&texts::TooManyRecoveryPieces, {}});
}

bool IsOurChecksumFile(const std::string& path, const std::string& sourceName) {
  const auto entries = recovery::ReadChecksumFile(path);
  if (!entries || entries->empty()) return false;
  const std::string lower = Lower(sourceName);
  for (const auto& e : *entries) {
    const std::string n = Lower(e.Name);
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

}  // namespace

std::optional<RecoveryAmount> ParseRecoveryAmount(std::string_view text) {
  RecoveryAmount a;
  a.kind = RecoveryAmount::Kind::Count;
  if (!text.empty() && text.back() == '%') {
    a.kind = RecoveryAmount::Kind::Percent;
    text.remove_suffix(1);
  }
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), a.value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  const int max = a.kind == RecoveryAmount::Kind::Percent ? 100 : recovery::kMaxShards - 1;
  if (a.value < 1 || a.value > max) return std::nullopt;
  return a;
}

std::vector<const PieceStatus*> SetStatus::BadPieces() const {
  std::vector<const PieceStatus*> bad;
  for (const auto* list : {&Data, &Recovery})
    for (const PieceStatus& p : *list)
      if (p.State == PieceState::Missing || p.State == PieceState::Damaged) bad.push_back(&p);
  return bad;
}

bool SetStatus::DataGood() const {
  return std::none_of(Data.begin(), Data.end(), [](const PieceStatus& p) {
    return p.State == PieceState::Missing || p.State == PieceState::Damaged;
  });
}

bool SetStatus::CanRepair() const {
  return HasRecovery && !BadPieces().empty() &&
         std::all_of(Groups.begin(), Groups.end(), [](const GroupStatus& g) { return g.Repairable(); });
}

std::string DescribeBadPieces(const SetStatus& status, Translator translate) {
  std::string s;
  for (const PieceStatus* p : status.BadPieces()) {
    if (!s.empty()) s += "\r";
    if (p->State == PieceState::Missing) {
      s += Wording{&texts::PieceMissingLine, {p->Path}}.In(translate);
    } else {
      const std::string why = p->WhyWords.text ? p->WhyWords.In(translate) : p->Why;
      s += Wording{&texts::PieceDamagedLine, {p->Path, why}}.In(translate);
    }
  }
  return s;
}

std::string DescribeShortfall(const SetStatus& status, Translator translate) {
  if (!status.HasRecovery) {
    return translate(status.Recovery.empty() ? texts::NoRecoveryPieces : texts::NoRecoveryPieceLeft);
  }
  std::string s;
  for (std::size_t g = 0; g < status.Groups.size(); ++g) {
    const GroupStatus& group = status.Groups[g];
    if (group.Repairable()) continue;
    if (!s.empty()) s += "\r";
    if (status.Groups.size() > 1) {
      s += Wording{&texts::GroupShortfall,
                   {std::to_string(g + 1), std::to_string(group.First + 1), std::to_string(group.First + group.DataCount),
                    std::to_string(group.Bad), std::to_string(group.ParityCount)}}
               .In(translate);
    } else {
      s += Wording{&texts::SetShortfall, {std::to_string(group.Bad), std::to_string(group.ParityCount)}}.In(translate);
    }
  }
  return s;
}

SetStatus CheckSetIntegrity(const std::string& firstPiecePath, ProgressSink* progress) {
  return ScanSet(firstPiecePath, progress).status;
}

RepairOutcome RepairPieceSet(const std::string& firstPiecePath, ProgressSink* progress, Translator translate) {
  if (std::optional<RepairOutcome> done = RepairInOnePass(firstPiecePath, progress, false)) return std::move(*done);
  const Scan scan = ScanSet(firstPiecePath, progress);
  if (!scan.status.HasChecksums) {
    std::string notes;
    for (const Wording& n : scan.status.NoteWords) {
      notes += '\r';  // step by step: GCC 12 warns (-Wrestrict, a false report) on the concatenation
      notes += n.In(translate);
    }
    throw PieceSetError(Kind::Refused, firstPiecePath,
                        Wording{&texts::NothingToCheck, {firstPiecePath}}.In(translate) + notes);
  }
  RepairOutcome outcome;
  if (!scan.status.HasRecovery && !scan.recoveryFilesPresent && scan.listedRecovery > 0 && scan.listedSource &&
      std::all_of(scan.status.Data.begin(), scan.status.Data.end(),
                  [](const PieceStatus& p) { return p.State == PieceState::Good; })) {
    // Every recovery piece is lost, every data piece is sound: they are
    // made again from the data pieces (with a new identity, so the checksum
    // file is written again too).
    const auto d = static_cast<uint32_t>(scan.status.Data.size());
    uint32_t perGroup = scan.listedRecovery;
    for (uint32_t g = 1; g <= d; ++g) {
      if (scan.listedRecovery % g == 0 && (d + g - 1) / g + scan.listedRecovery / g <= 255) {
        perGroup = scan.listedRecovery / g;
        break;
      }
    }
    const ProtectOutcome made =
        Protect(JoinPiecePath(firstPiecePath, 1), scan.stem,
                RecoveryAmount{RecoveryAmount::Kind::Count, static_cast<int>(std::min<uint32_t>(perGroup, 254))},
                progress, scan.listedSource);
    outcome.Rebuilt = made.RecoveryPaths;
    outcome.After = ScanSet(firstPiecePath, progress).status;
    return outcome;
  }
  outcome.Rebuilt = RepairScan(scan, progress, translate);
  outcome.After = outcome.Rebuilt.empty() ? scan.status : ScanSet(firstPiecePath, progress).status;
  return outcome;
}

JoinResult RepairBeforeJoin(const std::string& firstPiecePath, std::vector<std::string>& rebuilt,
                            std::string& detail, Translator translate, std::vector<std::string>* notes) {
  const auto takeNotes = [&](const SetStatus& st) {
    if (notes)
      for (const Wording& n : st.NoteWords) notes->push_back(n.In(translate));
  };
  // One read of the set where the recovery pieces allow it; otherwise the
  // whole set is checked first, so that the message names every bad piece.
  if (std::optional<RepairOutcome> done = RepairInOnePass(firstPiecePath, nullptr, true)) {
    rebuilt = std::move(done->Rebuilt);
    takeNotes(done->After);
    return JoinOk;
  }
  const Scan scan = ScanSet(firstPiecePath, nullptr);
  const SetStatus& st = scan.status;
  takeNotes(st);
  if (!st.HasChecksums || st.DataGood()) return JoinOk;
  if (st.CanRepair()) {
    rebuilt = RepairScan(scan, nullptr, translate);
    return JoinOk;
  }
  detail = translate(texts::BadPiecesHeading) + "\r" + DescribeBadPieces(st, translate) + "\r" +
           DescribeShortfall(st, translate);
  const bool missing = std::any_of(st.Data.begin(), st.Data.end(),
                                   [](const PieceStatus& p) { return p.State == PieceState::Missing; });
  if (missing) return JoinPieceMissing;
  throw PieceSetError(Kind::DamagedData, st.BadPieces().front()->Path,
                      translate(texts::CannotRebuild) + "\r" + DescribeBadPieces(st, translate) + "\r" +
                          DescribeShortfall(st, translate));
}

ProtectionSummary SummarizeProtection(const std::string& firstPiecePath) {
  ProtectionSummary summary;
  const std::string stem = StemOf(firstPiecePath);
  const std::string name = ExtractFileName(stem);
  const Folder folder(ExtractFilePath(firstPiecePath));
  bool found = false;
  const std::string sums = folder.Resolve(name + ".sha256", &found);
  if (found) summary.ChecksumPath = sums;
  std::optional<std::array<uint8_t, 16>> id;
  for (auto& [number, path] : folder.Numbered(Lower(name) + ".r")) {
    const auto h = recovery::ReadRecoveryHeader(path);
    if (!h || h->Index != number || (id && *id != h->SetId)) continue;
    if (!id) {
      id = h->SetId;
      summary.RecoveryCount = h->RecoveryCount;
      summary.DataCount = h->DataCount;
      summary.GroupCount = h->GroupCount;
      summary.ParityPerGroup = h->GroupParity;
      summary.LargestGroup = (h->DataCount + h->GroupCount - 1) / h->GroupCount;
    }
    ++summary.RecoveryFound;
  }
  return summary;
}

void RemoveSetProtection(const std::string& folderPath, const std::string& sourceName) {
  const Folder folder(folderPath);
  for (auto& [number, path] : folder.Numbered(Lower(sourceName) + ".r")) {
    uint8_t head[recovery::kRecoverySignature.size()] = {};
    try {
      FileStream f(path, fmOpenRead | fmShareDenyWrite);
      if (f.Read(head, sizeof head) != sizeof head) continue;
    } catch (const FileError&) {
      continue;
    }
    if (std::equal(std::begin(head), std::end(head), recovery::kRecoverySignature.begin())) DeleteFile(path);
  }
  bool found = false;
  const std::string sums = folder.Resolve(sourceName + ".sha256", &found);
  if (found && IsOurChecksumFile(sums, sourceName)) DeleteFile(sums);
}

namespace {

// A set about to be protected, as found on the disk.
struct ProtectedSet {
  LocatedPieceSet set;
  std::string folder, name;
  uint32_t d = 0;
  uint64_t setBytes = 0;
  uint64_t pieceSize = 0;
  // A set cut from the file itself holds the source after the first
  // piece's header: its digest comes from the pieces.
  bool raw = false;
  int64_t headerBytes = 0;
};

ProtectedSet FindProtectedSet(const std::string& firstPiecePath) {
  ProtectedSet p;
  if (LocatePieceSet(firstPiecePath, p.set) != JoinOk) {
    throw WordedError(Kind::Io, firstPiecePath, Wording{&texts::PiecesWrittenNotFound, {firstPiecePath}});
  }
  p.folder = ExtractFilePath(firstPiecePath);
  p.name = ExtractFileName(StemOf(firstPiecePath));
  p.d = static_cast<uint32_t>(p.set.PiecePaths.size());
  for (int64_t size : p.set.PieceSizes) p.setBytes += static_cast<uint64_t>(size);
  p.pieceSize = static_cast<uint64_t>(p.set.PieceSizes.front());
  p.raw = p.set.Header.Compressed == 0 && p.set.Header.CutSize == p.set.Header.SourceSize;
  p.headerBytes = static_cast<int64_t>(p.setBytes) - p.set.Header.SourceSize;
  return p;
}

// The source's digest: given, read from the pieces of a raw set, or read
// from the source file.
Digest SourceDigest(const ProtectedSet& p, const std::string& sourcePath, const std::optional<Digest>& knownSource) {
  if (knownSource) return *knownSource;
  if (!p.raw) return recovery::Sha256OfFile(sourcePath);
  std::vector<uint8_t> buffer(kReadChunk);
  Sha256 h;
  for (uint32_t i = 0; i < p.d; ++i) {
    FileStream in(p.set.PiecePaths[i], fmOpenRead | fmShareDenyWrite);
    in.Seek64(i == 0 ? p.headerBytes : 0, SeekOrigin::Beginning);
    for (;;) {
      const int32_t got = in.Read(buffer.data(), static_cast<int32_t>(buffer.size()));
      if (got <= 0) break;
      h.Update(buffer.data(), static_cast<std::size_t>(got));
    }
  }
  return h.Final();
}

// One pass: each piece's digest, and the source's for a raw set.
Digest HashPiecesAndSource(const ProtectedSet& p, const std::string& sourcePath,
                           const std::optional<Digest>& knownSource, ProgressSink* progress,
                           std::vector<Digest>& dataHashes) {
  ByteProgress bytes(progress, p.setBytes);
  std::vector<uint8_t> buffer(kReadChunk);
  Sha256 source;
  for (uint32_t i = 0; i < p.d; ++i) {
    FileStream in(p.set.PiecePaths[i], fmOpenRead | fmShareDenyWrite);
    Sha256 piece;
    int64_t at = 0;
    for (;;) {
      const int32_t got = in.Read(buffer.data(), static_cast<int32_t>(buffer.size()));
      if (got <= 0) break;
      piece.Update(buffer.data(), static_cast<std::size_t>(got));
      if (p.raw) {
        const int64_t skip = i == 0 ? std::clamp<int64_t>(p.headerBytes - at, 0, got) : 0;
        source.Update(buffer.data() + skip, static_cast<std::size_t>(got - skip));
      }
      at += got;
      bytes.Add(static_cast<uint64_t>(got));
    }
    dataHashes[i] = piece.Final();
  }
  return knownSource ? *knownSource : p.raw ? source.Final() : recovery::Sha256OfFile(sourcePath);
}

// Group `g`'s recovery pieces, made stripe by stripe from its data pieces
// under temporary names (after a placeholder for the header); both are
// hashed on the way.
void EncodeGroup(const ProtectedSet& p, const Plan& plan, uint32_t g, int64_t headerLength,
                 std::vector<std::unique_ptr<AtomicFile>>& pieces, std::vector<Digest>& dataHashes,
                 std::vector<Digest>& recoveryHashes, ByteProgress& bytes) {
  const uint32_t first = RecoveryHeader::GroupStart(p.d, plan.groups, g);
  const uint32_t k = RecoveryHeader::GroupStart(p.d, plan.groups, g + 1) - first;
  const uint32_t m = plan.parity;
  GroupCode code(static_cast<int>(k), static_cast<int>(m));
  std::vector<std::unique_ptr<FileStream>> in;
  std::vector<Sha256> pieceHash(k), parityHash(m);
  for (uint32_t j = 0; j < k; ++j) {
    in.push_back(std::make_unique<FileStream>(p.set.PiecePaths[first + j], fmOpenRead | fmShareDenyWrite));
  }
  std::vector<AtomicFile*> out;
  const std::vector<uint8_t> placeholder(static_cast<std::size_t>(headerLength), 0);
  for (uint32_t r = 0; r < m; ++r) {
    const uint32_t n = g * m + r + 1;
    pieces.push_back(std::make_unique<AtomicFile>(p.folder + p.name + RecoverySuffix(n), p.name));
    out.push_back(pieces.back().get());
    out.back()->Stream().WriteBuffer(placeholder.data(), static_cast<int32_t>(placeholder.size()));
  }
  const std::size_t stripe = StripeFor(k + m, p.pieceSize);
  detail::LargeBuffer dataBuf(stripe * k), parityBuf(stripe * m);
  std::vector<const uint8_t*> dataPtr;
  std::vector<uint8_t*> parityPtr;
  for (uint32_t j = 0; j < k; ++j) dataPtr.push_back(dataBuf.data() + stripe * j);
  for (uint32_t r = 0; r < m; ++r) parityPtr.push_back(parityBuf.data() + stripe * r);
  for (uint64_t offset = 0; offset < p.pieceSize; offset += stripe) {
    const auto len = static_cast<std::size_t>(std::min<uint64_t>(stripe, p.pieceSize - offset));
    for (uint32_t j = 0; j < k; ++j) {
      const auto length = static_cast<uint64_t>(p.set.PieceSizes[first + j]);
      if (!ReadStripe(*in[j], 0, offset, len, length, dataBuf.data() + stripe * j)) {
        throw WordedError(Kind::Io, in[j]->Path(), Wording{&texts::PieceChangedWhileRead, {in[j]->Path()}});
      }
      if (offset < length) pieceHash[j].Update(dataPtr[j], static_cast<std::size_t>(std::min<uint64_t>(len, length - offset)));
    }
    code.Encode(len, dataPtr.data(), parityPtr.data());
    for (uint32_t r = 0; r < m; ++r) {
      parityHash[r].Update(parityPtr[r], len);
      out[r]->Stream().WriteBuffer(parityPtr[r], static_cast<int32_t>(len));
    }
    bytes.Add(len * (k + m));
  }
  for (AtomicFile* f : out) f->Seal();
  for (uint32_t j = 0; j < k; ++j) dataHashes[first + j] = pieceHash[j].Final();
  for (uint32_t r = 0; r < m; ++r) recoveryHashes[g * m + r] = parityHash[r].Final();
}

// The recovery pieces, complete with their headers under temporary names,
// and each data piece's digest; the source's digest is read beside them
// and returned.
Digest MakeRecoveryPieces(const ProtectedSet& p, const std::string& firstPiecePath, const std::string& sourcePath,
                          RecoveryAmount amount, const std::optional<Digest>& knownSource, ProgressSink* progress,
                          std::vector<Digest>& dataHashes, std::vector<std::unique_ptr<AtomicFile>>& pieces,
                          ProtectOutcome& outcome) {
  const Plan plan = PlanGroups(p.d, amount);
  outcome.GroupCount = plan.groups;
  outcome.ParityPerGroup = plan.parity;
  outcome.DataPerGroup = plan.largest;
  const uint32_t total = plan.groups * plan.parity;
  if (total > recovery::kMaxRecoveryPieces) {
    throw WordedError(Kind::Refused, firstPiecePath,
                      Wording{&texts::TooManyRecoveryPiecesInAll,
                              {std::to_string(plan.parity), std::to_string(plan.groups), std::to_string(total),
                               std::to_string(recovery::kMaxRecoveryPieces)}});
  }
  RecoveryHeader h;
  h.SetId = recovery::NewSetId();
  h.SourceSize = static_cast<uint64_t>(p.set.Header.SourceSize);
  h.SetBytes = p.setBytes;
  h.PieceSize = p.pieceSize;
  h.DataCount = p.d;
  h.RecoveryCount = total;
  h.GroupCount = plan.groups;
  h.GroupParity = plan.parity;

  // The source's digest reads sequentially beside the striped pass.
  Digest sourceHash{};
  Worker side;
  side.Post([&] { sourceHash = SourceDigest(p, sourcePath, knownSource); });

  ByteProgress bytes(progress, p.setBytes + uint64_t{total} * p.pieceSize);
  std::vector<Digest> recoveryHashes(total);
  const auto headerLength = static_cast<int64_t>(RecoveryHeader::EncodedLength(p.d, total));
  for (uint32_t g = 0; g < plan.groups; ++g) EncodeGroup(p, plan, g, headerLength, pieces, dataHashes, recoveryHashes, bytes);
  side.Wait();

  h.SourceHash = sourceHash;
  h.DataHashes = dataHashes;
  h.RecoveryHashes = recoveryHashes;
  WriteRecoveryHeaders(h, pieces);
  return sourceHash;
}

// Writes the checksum file and recovery pieces; with `knownSource`, the
// source's digest is not computed again.
ProtectOutcome Protect(const std::string& firstPiecePath, const std::string& sourcePath, RecoveryAmount amount,
                       ProgressSink* progress, const std::optional<Digest>& knownSource) {
  const ProtectedSet p = FindProtectedSet(firstPiecePath);
  const bool withRecovery = amount.kind != RecoveryAmount::Kind::None;
  if (withRecovery && p.d > recovery::kMaxDataPieces) {
    throw WordedError(Kind::Refused, firstPiecePath,
                      Wording{&texts::RecoverySetTooLarge,
                              {std::to_string(recovery::kMaxDataPieces), std::to_string(p.d)}});
  }
  RemoveSetProtection(p.folder, p.name);

  ProtectOutcome outcome;
  std::vector<Digest> dataHashes(p.d);
  try {
    std::vector<std::unique_ptr<AtomicFile>> pieces;
    const Digest sourceHash =
        withRecovery
            ? MakeRecoveryPieces(p, firstPiecePath, sourcePath, amount, knownSource, progress, dataHashes, pieces, outcome)
            : HashPiecesAndSource(p, sourcePath, knownSource, progress, dataHashes);
    std::vector<std::string> names;
    for (const std::string& path : p.set.PiecePaths) names.push_back(ExtractFileName(path));
    CommitProtection(p.folder, p.name, names, dataHashes, sourceHash, pieces, outcome);
  } catch (const FileError& e) {
    for (const std::string& path : outcome.RecoveryPaths) DeleteFile(path);
    detail::RethrowAsPieceSetError(e.Path());
  } catch (const StreamError& e) {
    for (const std::string& path : outcome.RecoveryPaths) DeleteFile(path);
    throw PieceSetError(Kind::Io, firstPiecePath, firstPiecePath + ": " + e.what());
  }
  return outcome;
}

}  // namespace

ProtectOutcome ProtectPieceSet(const std::string& firstPiecePath, const std::string& sourcePath,
                               RecoveryAmount amount, ProgressSink* progress) {
  return Protect(firstPiecePath, sourcePath, amount, progress, std::nullopt);
}

ProtectOutcome ProtectPieceSet(const std::string& firstPiecePath, const std::array<uint8_t, 32>& sourceDigest,
                               RecoveryAmount amount, ProgressSink* progress) {
  return Protect(firstPiecePath, std::string(), amount, progress, sourceDigest);
}

struct SetProtector::State {
  std::string sourcePath;
  RecoveryAmount amount;
  std::string folder, name;
  int32_t next = 1;     // the piece expected next
  bool inOrder = true;  // every piece seen, in order
  bool started = false;
  SetSummary set;
  bool raw = false;  // the pieces hold the source itself
  uint64_t pieceSize = 0;
  uint64_t setBytes = 0;
  uint64_t pieceOffset = 0;  // bytes of the current piece seen
  std::vector<Digest> dataHashes;
  Sha256 pieceHash;
  // The source's digest: for a raw set from the data stream (its own
  // thread), for a packed set read from the source beside the cutting.
  Sha256 source;
  uint64_t sourceBytes = 0;
  // Recovery data made as the pieces pass, one group at a time.
  bool inlineParity = false;
  Plan plan;
  RecoveryHeader h;
  std::unique_ptr<GroupCode> code;
  uint32_t group = 0, groupFirst = 0, groupEnd = 0;
  detail::LargeBuffer parity;
  std::vector<uint8_t*> parityPtr, parityAt;
  std::vector<std::unique_ptr<AtomicFile>> pieces;
  std::vector<Digest> recoveryHashes;
  // The current group's recovery pieces (from `pieces[groupPieces]` on):
  // their payloads are written and hashed as the group's last data piece
  // completes them, up to `emitted` bytes.
  std::size_t groupPieces = 0;
  uint64_t emitted = 0;
  std::vector<Sha256> payloadHash;
  // The last group's recovery pieces hashed whole, from memory.
  std::vector<Digest> wholeHashes;

  // The headers are made as soon as both the payloads and the source's
  // digest are known, beside the flush and commit of the data pieces.
  std::mutex tailMutex;
  bool payloadsKnown = false, sourceKnown = false, tailPosted = false;
  Digest sourceDigest{};
  bool headersWritten = false;

  // The recovery data's memory made ready, beside the first piece.
  std::thread prefault;
  // The last group's payloads flushed as soon as they are complete.
  std::optional<Worker> flusher;
  // Threads that write and hash the recovery pieces' rows (row r on
  // rowWork[r % size]), and make the headers.
  std::vector<std::unique_ptr<Worker>> rowWork;
  // Last (stopped first): its job may post the headers' making to rowWork.
  std::optional<Worker> sourceWork;

  ~State() {
    if (prefault.joinable()) prefault.join();
  }

  void ParityReady() {
    if (prefault.joinable()) prefault.join();
  }

  // Adds `size` bytes of data piece `index`, at the current offset, to the
  // group's recovery data.
  void AddParity(int32_t index, const uint8_t* bytes, std::size_t size) {
    for (uint32_t r = 0; r < plan.parity; ++r) parityAt[r] = parityPtr[r] + pieceOffset;
    code->EncodeUpdate(size, static_cast<int>(static_cast<uint32_t>(index - 1) - groupFirst), bytes, parityAt.data());
  }

  // Starts group `g`: its recovery data zeroed, and its recovery pieces
  // made under temporary names (until Finish()), each with a placeholder
  // where its header goes once every digest is known.
  void StartGroup(uint32_t g) {
    group = g;
    groupFirst = RecoveryHeader::GroupStart(h.DataCount, h.GroupCount, g);
    groupEnd = RecoveryHeader::GroupStart(h.DataCount, h.GroupCount, g + 1);
    code = std::make_unique<GroupCode>(static_cast<int>(groupEnd - groupFirst), static_cast<int>(plan.parity));
    if (parity.size() == 0) {
      parity = detail::LargeBuffer(static_cast<std::size_t>(plan.parity * pieceSize));
      // Fresh memory costs the system most when it is first touched: the
      // pages are made ready on a thread of its own, in the order the
      // first data piece reaches them, while that piece is hashed. Making a
      // page ready never changes what it holds, so the encoder need not
      // wait: a page it reaches first it faults in itself.
      prefault = std::thread([p = parity.data(), rows = plan.parity, size = pieceSize] {
        constexpr uint64_t kStep = uint64_t{4} << 20;
        const auto page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
        for (uint64_t at = 0; at < size; at += kStep) {
          for (uint32_t r = 0; r < rows; ++r) {
            const auto from = reinterpret_cast<uintptr_t>(p + r * size + at) & ~uintptr_t{page - 1};
            const auto to = reinterpret_cast<uintptr_t>(p + r * size + std::min(size, at + kStep));
            if (::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) != 0) return;
          }
        }
      });
    } else {
      ParityReady();
      std::memset(parity.data(), 0, parity.size());
    }
    parityPtr.clear();
    for (uint32_t r = 0; r < plan.parity; ++r) parityPtr.push_back(parity.data() + r * pieceSize);
    parityAt.resize(plan.parity);
    groupPieces = pieces.size();
    emitted = 0;
    payloadHash.resize(plan.parity);
    const std::vector<uint8_t> placeholder(h.EncodedLength(), 0);
    for (uint32_t r = 0; r < plan.parity; ++r) {
      const uint32_t n = group * plan.parity + r + 1;
      pieces.push_back(std::make_unique<AtomicFile>(folder + name + RecoverySuffix(n), name));
      pieces.back()->Stream().WriteBuffer(placeholder.data(), static_cast<int32_t>(placeholder.size()));
    }
  }

  // Hands the recovery data before `upTo` (complete: the group's last data
  // piece has passed it) to the row threads, which write it after the
  // placeholder and hash it.
  void Emit(uint64_t upTo) {
    if (upTo <= emitted) return;
    const uint64_t from = emitted;
    emitted = upTo;
    for (std::size_t w = 0; w < rowWork.size(); ++w) {
      rowWork[w]->Post([this, w, from, upTo] {
        for (std::size_t r = w; r < plan.parity; r += rowWork.size()) WriteRow(r, from, upTo);
      });
    }
  }

  void WriteRow(std::size_t r, uint64_t from, uint64_t upTo) {
    FileStream& out = pieces[groupPieces + r]->Stream();
    for (uint64_t at = from; at < upTo;) {
      const auto len = static_cast<std::size_t>(std::min<uint64_t>(kWriteStep, upTo - at));
      out.WriteBuffer(parityPtr[r] + at, static_cast<int32_t>(len));
      payloadHash[r].Update(parityPtr[r] + at, len);
      // The disk starts on the new bytes every kWriteSync bytes.
      if ((at + len) / kWriteSync != at / kWriteSync || at + len == pieceSize) {
        ::sync_file_range(out.Handle(), 0, 0, SYNC_FILE_RANGE_WRITE);
      }
      at += len;
    }
  }

  // The group's last data piece has ended: its recovery pieces are
  // completed and hashed. Those of earlier groups are flushed and closed
  // now (a set may have thousands); those of the last group stay open until
  // they are committed, and are flushed beside the rest.
  void EndGroup() {
    ParityReady();
    Emit(pieceSize);
    for (auto& w : rowWork) w->Wait();
    for (uint32_t r = 0; r < plan.parity; ++r) recoveryHashes[group * plan.parity + r] = payloadHash[r].Final();
    if (group + 1 < plan.groups) {
      for (std::size_t r = groupPieces; r < pieces.size(); ++r) pieces[r]->Seal();
      StartGroup(group + 1);
      return;
    }
    for (std::size_t r = groupPieces; r < pieces.size(); ++r) {
      flusher->Post([fd = pieces[r]->Stream().Handle(), path = pieces[r]->Target()] {
        if (::fdatasync(fd) != 0 && errno != EINVAL && errno != EROFS) throw FileError(path, errno, "cannot flush to disk");
      });
    }
    {
      std::lock_guard<std::mutex> lock(tailMutex);
      payloadsKnown = true;
    }
    PostHeaders();
  }

  void SourceKnown(const Digest& d) {
    {
      std::lock_guard<std::mutex> lock(tailMutex);
      sourceDigest = d;
      sourceKnown = true;
    }
    PostHeaders();
  }

  // Posts the headers' making once the payloads and the source are known.
  void PostHeaders() {
    if (rowWork.empty()) return;
    {
      std::lock_guard<std::mutex> lock(tailMutex);
      if (!payloadsKnown || !sourceKnown || tailPosted) return;
      tailPosted = true;
    }
    rowWork.front()->Post([this] { WriteHeaders(); });
  }

  // Every header, now that every digest is known, over its placeholder;
  // the last group's recovery pieces are hashed whole from memory (their
  // rows shared by the row threads).
  void WriteHeaders() {
    h.SetBytes = setBytes;
    h.SourceHash = sourceDigest;
    h.DataHashes = dataHashes;
    h.RecoveryHashes = recoveryHashes;
    wholeHashes.assign(plan.parity, Digest{});
    auto hashRows = [this](std::size_t w) {
      for (std::size_t r = w; r < plan.parity; r += rowWork.size()) {
        const std::vector<uint8_t> head = OwnHeaderBytes(h, static_cast<uint32_t>(group * plan.parity + r + 1));
        Sha256 whole;
        whole.Update(head.data(), head.size());
        whole.Update(parityPtr[r], pieceSize);
        wholeHashes[r] = whole.Final();
      }
    };
    for (std::size_t w = 1; w < rowWork.size(); ++w) rowWork[w]->Post([hashRows, w] { hashRows(w); });
    hashRows(0);
    for (std::size_t w = 1; w < rowWork.size(); ++w) rowWork[w]->Wait();
    WriteRecoveryHeaders(h, pieces);
    headersWritten = true;
  }
};

SetProtector::SetProtector(std::string sourcePath, RecoveryAmount amount, const std::string& pieceFolder)
    : s_(std::make_unique<State>()) {
  s_->sourcePath = std::move(sourcePath);
  s_->amount = amount;
  s_->folder = ExtractFilePath(s_->sourcePath);
  if (!pieceFolder.empty()) s_->folder = pieceFolder.back() == '/' ? pieceFolder : pieceFolder + "/";
  s_->name = ExtractFileName(s_->sourcePath);
}

SetProtector::~SetProtector() = default;

void SetProtector::OnSet(const SetSummary& set, int64_t blockSize) {
  State& s = *s_;
  s.started = true;
  s.set = set;
  s.pieceSize = static_cast<uint64_t>(std::min<int64_t>(blockSize, set.CutSize + set.Length));
  s.raw = set.Compressed == 0 && set.CutSize == set.SourceSize;
  const auto d = static_cast<uint32_t>(std::max(set.PieceCount, 1));
  if (s.amount.kind != RecoveryAmount::Kind::None) {
    // Refused before the pieces are cut.
    if (d > recovery::kMaxDataPieces) {
      throw WordedError(Kind::Refused, s.sourcePath,
                        Wording{&texts::RecoverySplitTooLarge,
                                {std::to_string(recovery::kMaxDataPieces), std::to_string(d)}});
    }
    if (s.pieceSize > recovery::kMaxPieceSize) {
      throw WordedError(Kind::Refused, s.sourcePath,
                        Wording{&texts::RecoveryPieceTooLarge, {std::to_string(recovery::kMaxPieceSize)}});
    }
  }
  s.dataHashes.resize(d);
  if (s.amount.kind != RecoveryAmount::Kind::None) {
    s.plan = PlanGroups(d, s.amount);
    const uint64_t total = uint64_t{s.plan.groups} * s.plan.parity;
    if (total > recovery::kMaxRecoveryPieces) {
      throw WordedError(Kind::Refused, s.sourcePath,
                        Wording{&texts::TooManyRecoveryPiecesInAll,
                                {std::to_string(s.plan.parity), std::to_string(s.plan.groups), std::to_string(total),
                                 std::to_string(recovery::kMaxRecoveryPieces)}});
    }
    if (s.plan.parity * s.pieceSize <= kInlineParityBudget) {
      s.inlineParity = true;
      RecoveryHeader& h = s.h;
      h.SetId = recovery::NewSetId();
      h.SourceSize = static_cast<uint64_t>(set.SourceSize);
      h.PieceSize = s.pieceSize;
      h.DataCount = d;
      h.RecoveryCount = static_cast<uint32_t>(total);
      h.GroupCount = s.plan.groups;
      h.GroupParity = s.plan.parity;
      s.recoveryHashes.resize(total);
      s.flusher.emplace();
      const std::size_t rows =
          std::min<std::size_t>(s.plan.parity, std::clamp(std::thread::hardware_concurrency(), 2u, 8u));
      for (std::size_t w = 0; w < rows; ++w) s.rowWork.push_back(std::make_unique<Worker>());
      s.StartGroup(0);
    }
  }
  // Last: its job may post to the row threads.
  if (!s.raw) {
    s.sourceWork.emplace();
    s.sourceWork->Post([&s] { s.SourceKnown(recovery::Sha256OfFile(s.sourcePath)); });
  }
}

void SetProtector::OnPieceBytes(int32_t index, const uint8_t* bytes, std::size_t size, bool /*header*/) {
  State& s = *s_;
  if (!s.inOrder || index != s.next || s.pieceOffset + size > s.pieceSize) {
    s.inOrder = false;
    return;
  }
  s.pieceHash.Update(bytes, size);
  if (s.inlineParity) s.AddParity(index, bytes, size);
  s.pieceOffset += size;
  s.setBytes += size;
  // The group's last piece completes its recovery data as it passes.
  if (s.inlineParity && static_cast<uint32_t>(index) == s.groupEnd) s.Emit(s.pieceOffset);
}

// A raw set's data stream is the source itself: its digest is made there,
// on a thread of its own, beside the pieces'.
bool SetProtector::WantsDataStream() const { return s_->raw; }

void SetProtector::OnDataBytes(const uint8_t* bytes, std::size_t size) {
  State& s = *s_;
  s.source.Update(bytes, size);
  s.sourceBytes += size;
  if (s.sourceBytes == static_cast<uint64_t>(s.set.SourceSize)) {
    s.SourceKnown(s.source.Final());
  }
}

void SetProtector::OnPieceEnd(int32_t index) {
  State& s = *s_;
  if (!s.inOrder || index != s.next) {
    s.inOrder = false;
    return;
  }
  const auto i = static_cast<uint32_t>(index - 1);
  s.dataHashes[i] = s.pieceHash.Final();
  s.pieceOffset = 0;
  ++s.next;
  if (s.inlineParity && i + 1 == s.groupEnd) s.EndGroup();
}

ProtectOutcome SetProtector::Finish(const std::string& firstPiecePath, ProgressSink* progress) {
  State& s = *s_;
  // The source's digest first: its job may still post the headers' making.
  std::exception_ptr failure;
  auto await = [&failure](Worker& w) {
    try {
      w.Wait();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  if (s.sourceWork) await(*s.sourceWork);
  for (auto& w : s.rowWork) await(*w);
  const bool seenAll = s.started && s.inOrder && s.next - 1 == s.set.PieceCount && s.set.PieceCount >= 1 &&
                       (!s.raw || s.sourceBytes == static_cast<uint64_t>(s.set.SourceSize));
  if (!seenAll) return Protect(firstPiecePath, s.sourcePath, s.amount, progress, std::nullopt);
  try {
    if (failure) std::rethrow_exception(failure);
    // An empty source gives no data stream.
    if (!s.sourceKnown) s.sourceDigest = s.source.Final();
    const Digest sourceHash = s.sourceDigest;
    if (s.amount.kind != RecoveryAmount::Kind::None && !s.inlineParity) {
      return Protect(firstPiecePath, s.sourcePath, s.amount, progress, sourceHash);
    }
    ProtectOutcome outcome;
    if (s.inlineParity) {
      if (!s.headersWritten) s.WriteHeaders();
      outcome.GroupCount = s.plan.groups;
      outcome.ParityPerGroup = s.plan.parity;
      outcome.DataPerGroup = s.plan.largest;
    }
    std::vector<std::string> names;
    for (int32_t i = 1; i <= s.set.PieceCount; ++i) names.push_back(PieceName(s.name, i));
    // The last group's recovery pieces were hashed whole from memory.
    const KnownDigest inMemory = [&s](std::size_t n) -> std::optional<Digest> {
      if (!s.inlineParity || n / s.plan.parity != s.group) return std::nullopt;
      return s.wholeHashes[n % s.plan.parity];
    };
    if (s.flusher) s.flusher->Wait();
    CommitProtection(s.folder, s.name, names, s.dataHashes, sourceHash, s.pieces, outcome, inMemory);
    return outcome;
  } catch (const FileError& e) {
    detail::RethrowAsPieceSetError(e.Path());
  } catch (const StreamError&) {
    detail::RethrowAsPieceSetError(firstPiecePath);
  }
}

}  // namespace partexa
