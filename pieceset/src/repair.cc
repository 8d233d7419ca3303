// Checksums and recovery pieces: writing them after a split, checking a set
// piece by piece, and rebuilding lost or damaged pieces.
#include "partexa/pieceset/repair.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <thread>

#include "cleanup.h"
#include "partexa/pieceset/join_steps.h"
#include "partexa/recovery/atomic_file.h"
#include "partexa/recovery/checksum_file.h"
#include "partexa/recovery/codec.h"
#include "partexa/recovery/header.h"
#include "partexa/recovery/sha256.h"
#include "partexa/platform/file.h"

namespace partexa {

namespace {

using Kind = PieceSetError::Kind;
using recovery::AtomicFile;
using recovery::Digest;
using recovery::GroupCode;
using recovery::RecoveryHeader;
using recovery::Sha256;

constexpr std::size_t kStripeBudget = 64u << 20;  // bytes of shards in memory at a time
constexpr std::size_t kMinStripe = 64u << 10;
constexpr std::size_t kMaxStripe = 4u << 20;
constexpr std::size_t kReadChunk = 1u << 20;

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
        throw PieceSetError(Kind::Refused, exact,
                            exact + ": several files have this name without regard to case (" + match + ", " +
                                folder_ + entry + "); keep only one of them");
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
};

Scan ScanSet(const std::string& chosen, ProgressSink* progress) {
  Scan scan;
  SetStatus& st = scan.status;
  scan.stem = StemOf(chosen);
  const Folder folder(ExtractFilePath(chosen));
  const std::string name = ExtractFileName(scan.stem);

  // The recovery pieces present, by identity.
  std::vector<Candidate> candidates;
  for (auto& [number, path] : folder.Numbered(Lower(name) + ".r")) {
    Candidate c;
    c.number = number;
    c.path = path;
    c.header = recovery::ReadRecoveryHeader(path, &c.why);
    if (c.header && c.header->Index != number) {
      c.why = "it holds recovery piece " + std::to_string(c.header->Index);
      c.header.reset();
    }
    candidates.push_back(std::move(c));
  }
  scan.recoveryFilesPresent = !candidates.empty();
  std::map<std::array<uint8_t, 16>, const RecoveryHeader*> identities;
  for (const Candidate& c : candidates)
    if (c.header && !identities.count(c.header->SetId)) identities[c.header->SetId] = &*c.header;

  // The checksum file, when there are no recovery pieces.
  bool sumsFound = false;
  const std::string sumsPath = folder.Resolve(name + ".sha256", &sumsFound);
  std::map<uint32_t, Digest> fileSums;
  std::vector<std::string> listedRecoveryNames;
  if (identities.empty() && sumsFound) {
    const std::string lowerName = Lower(name);
    if (auto entries = recovery::ReadChecksumFile(sumsPath)) {
      for (const auto& e : *entries) {
        const std::string lower = Lower(e.Name);
        if (lower == lowerName) scan.listedSource = e.Hash;
        if (lower.size() >= lowerName.size() + 4 && lower.compare(0, lowerName.size() + 2, lowerName + ".r") == 0) {
          ++scan.listedRecovery;
          listedRecoveryNames.push_back(e.Name);
        }
        if (lower.size() < lowerName.size() + 4 || lower.compare(0, lowerName.size() + 2, lowerName + ".d") != 0) {
          continue;
        }
        const std::string digits = lower.substr(lowerName.size() + 2);
        uint32_t n = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (ec == std::errc() && end == digits.data() + digits.size() && n >= 1 && digits.size() >= 2 &&
            n <= recovery::kMaxDataPieces) {
          fileSums[n] = e.Hash;
        }
      }
    }
  }
  if (identities.empty() && fileSums.empty()) return scan;  // nothing to check against

  // How many data pieces to look at.
  uint32_t count = 0;
  for (const auto& [id, h] : identities) count = std::max(count, h->DataCount);
  if (identities.empty()) {
    bool firstFound = false;
    const std::string first = folder.Resolve(ExtractFileName(JoinPiecePath(chosen, 1)), &firstFound);
    LocatedPieceSet located;
    if (firstFound) {
      try {
        if (LocatePieceSet(first, located) != JoinNotPieceSet) {
          count = static_cast<uint32_t>(std::clamp<int32_t>(located.Header.PieceCount, 0,
                                                           static_cast<int32_t>(recovery::kMaxDataPieces)));
        }
      } catch (const PieceSetError&) {
      }
    }
    if (count == 0) count = fileSums.rbegin()->first;
  }

  // Every data piece present, hashed once.
  struct Found {
    std::string path;
    bool present = false;
    int64_t size = -1;
    Digest hash{};
  };
  std::vector<Found> data(count);
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    data[i].path = folder.Resolve(ExtractFileName(JoinPiecePath(chosen, static_cast<int32_t>(i + 1))), &data[i].present);
    if (data[i].present) total += static_cast<uint64_t>(std::max<int64_t>(FileSizeOf(data[i].path), 0));
  }
  ByteProgress bytes(progress, total);
  std::vector<uint8_t> buffer(kReadChunk);
  bool anyPresent = false;
  for (Found& f : data) {
    if (!f.present) continue;
    anyPresent = true;
    try {
      f.hash = HashFileFrom(f.path, 0, &f.size, buffer);
    } catch (const FileError& e) {
      detail::RethrowAsPieceSetError(e.Path());
    }
    bytes.Add(static_cast<uint64_t>(f.size));
  }

  // The identity most pieces agree with; the others belong to other sets.
  const RecoveryHeader* chosenHeader = nullptr;
  std::size_t best = 0;
  for (const auto& [id, h] : identities) {
    std::size_t matches = 0;
    for (uint32_t i = 0; i < h->DataCount && i < count; ++i)
      if (data[i].present && data[i].hash == h->DataHashes[i]) ++matches;
    if (!chosenHeader || matches > best) {
      chosenHeader = h;
      best = matches;
    }
  }
  if (chosenHeader && best == 0 && anyPresent) {
    st.Notes.push_back("the recovery pieces " + name + ".R* belong to another set (none of the pieces matches "
                       "their checksums); they are not used");
    chosenHeader = nullptr;
  }
  for (const Candidate& c : candidates) {
    if (c.header && chosenHeader && !SameSet(*c.header, *chosenHeader) && c.header->SetId != chosenHeader->SetId) {
      st.Notes.push_back(c.path + ": a recovery piece of another set; not used");
    }
  }

  if (chosenHeader) {
    scan.header = *chosenHeader;
    const RecoveryHeader& h = *scan.header;
    st.HasChecksums = st.HasRecovery = true;
    st.ChecksumSource = "the recovery pieces";
    for (uint32_t g = 0; g < h.GroupCount; ++g) {
      const uint32_t first = RecoveryHeader::GroupStart(h.DataCount, h.GroupCount, g);
      st.Groups.push_back(GroupStatus{first, RecoveryHeader::GroupStart(h.DataCount, h.GroupCount, g + 1) - first,
                                      h.GroupParity, 0});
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
        p.Why = std::to_string(data[i].size) + " bytes instead of " + std::to_string(expected);
      } else if (data[i].hash != h.DataHashes[i]) {
        p.State = PieceState::Damaged;
        p.Why = "does not match its checksum";
      } else {
        p.State = PieceState::Good;
      }
      st.Data.push_back(std::move(p));
    }
    for (uint32_t n = 1; n <= h.RecoveryCount; ++n) {
      PieceStatus p;
      p.Recovery = true;
      p.Number = n;
      p.Group = (n - 1) / h.GroupParity;
      p.State = PieceState::Missing;
      bool found = false;
      p.Path = folder.Resolve(name + RecoverySuffix(n), &found);
      if (found) {
        const auto it = std::find_if(candidates.begin(), candidates.end(),
                                     [&](const Candidate& c) { return c.path == p.Path; });
        const Candidate* c = it == candidates.end() ? nullptr : &*it;
        p.State = PieceState::Damaged;
        if (!c || !c->header) {
          p.Why = c && !c->why.empty() ? c->why : "not a recovery piece";
        } else if (!SameSet(*c->header, h)) {
          p.Why = "a recovery piece of another set";
        } else {
          int64_t length = 0;
          Digest payload{};
          try {
            payload = HashFileFrom(p.Path, static_cast<int64_t>(h.EncodedLength()), &length, buffer);
          } catch (const FileError& e) {
            detail::RethrowAsPieceSetError(e.Path());
          }
          if (static_cast<uint64_t>(length) != h.PieceSize) {
            p.Why = "its data is " + std::to_string(length) + " bytes instead of " + std::to_string(h.PieceSize);
          } else if (payload != h.RecoveryHashes[n - 1]) {
            p.Why = "does not match its checksum";
          } else {
            p.State = PieceState::Good;
            p.Why.clear();
          }
        }
      }
      st.Recovery.push_back(std::move(p));
    }
    for (const PieceStatus& p : st.Data)
      if (p.State != PieceState::Good) ++st.Groups[p.Group].Bad;
    for (const PieceStatus& p : st.Recovery)
      if (p.State != PieceState::Good) ++st.Groups[p.Group].Bad;
    return scan;
  }

  // The checksum file alone: it checks, it cannot rebuild.
  bool anyMatch = !anyPresent;
  for (const auto& [n, hash] : fileSums)
    if (n <= count && data[n - 1].present && data[n - 1].hash == hash) anyMatch = true;
  if (fileSums.empty() || !anyMatch) {
    if (!fileSums.empty()) {
      st.Notes.push_back(sumsPath + ": belongs to another set (none of the pieces matches it); not used");
    }
    return scan;
  }
  st.HasChecksums = true;
  st.ChecksumSource = sumsPath;
  for (uint32_t i = 0; i < count; ++i) {
    PieceStatus p;
    p.Path = data[i].path;
    p.Number = i + 1;
    const auto it = fileSums.find(i + 1);
    if (!data[i].present) {
      p.State = PieceState::Missing;
    } else if (it == fileSums.end()) {
      p.State = PieceState::Unchecked;
    } else if (it->second != data[i].hash) {
      p.State = PieceState::Damaged;
      p.Why = "does not match its checksum";
    } else {
      p.State = PieceState::Good;
    }
    st.Data.push_back(std::move(p));
  }
  // Recovery pieces it lists but that are gone (or are not this set's).
  uint32_t number = 0;
  for (const std::string& listed : listedRecoveryNames) {
    PieceStatus p;
    p.Recovery = true;
    p.Number = ++number;
    bool present = false;
    p.Path = folder.Resolve(listed, &present);
    p.State = present ? PieceState::Damaged : PieceState::Missing;
    if (present) p.Why = "not a recovery piece of this set";
    st.Recovery.push_back(std::move(p));
  }
  return scan;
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
    throw PieceSetError(Kind::DamagedData, pieceOf(wanted.front()).Path, DescribeShortfall(st));
  }
  const auto headerLength = static_cast<int64_t>(h.EncodedLength());
  auto lengthOf = [&](int shard) -> uint64_t {
    return shard < k ? scan.dataSize[group.First + static_cast<uint32_t>(shard)] : h.PieceSize;
  };
  auto baseOf = [&](int shard) -> int64_t { return shard < k ? 0 : headerLength; };

  std::vector<std::unique_ptr<FileStream>> sources;
  for (int s : code.Sources()) sources.push_back(std::make_unique<FileStream>(pieceOf(s).Path, fmOpenRead | fmShareDenyWrite));
  std::vector<std::unique_ptr<AtomicFile>> outputs;
  std::vector<Sha256> hashes(wanted.size());
  for (int s : wanted) {
    outputs.push_back(std::make_unique<AtomicFile>(pieceOf(s).Path));
    if (s >= k) {
      RecoveryHeader own = h;
      own.Row = static_cast<uint32_t>(s - k);
      own.Group = g;
      own.GroupFirst = group.First;
      own.GroupData = group.DataCount;
      own.Index = g * h.GroupParity + own.Row + 1;
      std::vector<uint8_t> bytesOut(own.EncodedLength());
      own.EncodeTo(bytesOut.data());
      outputs.back()->Stream().WriteBuffer(bytesOut.data(), static_cast<int32_t>(bytesOut.size()));
    }
  }

  const std::size_t stripe = StripeFor(static_cast<std::size_t>(k) + wanted.size(), h.PieceSize);
  std::vector<uint8_t> in(stripe * static_cast<std::size_t>(k)), out(stripe * wanted.size());
  std::vector<const uint8_t*> inPtr;
  std::vector<uint8_t*> outPtr;
  for (int i = 0; i < k; ++i) inPtr.push_back(in.data() + stripe * static_cast<std::size_t>(i));
  for (std::size_t i = 0; i < wanted.size(); ++i) outPtr.push_back(out.data() + stripe * i);

  for (uint64_t offset = 0; offset < h.PieceSize; offset += stripe) {
    const auto len = static_cast<std::size_t>(std::min<uint64_t>(stripe, h.PieceSize - offset));
    for (std::size_t i = 0; i < sources.size(); ++i) {
      const int s = code.Sources()[i];
      if (!ReadStripe(*sources[i], baseOf(s), offset, len, lengthOf(s), in.data() + stripe * i)) {
        throw PieceSetError(Kind::DamagedData, sources[i]->Path(),
                            sources[i]->Path() + ": the piece changed while the set was being repaired");
      }
    }
    code.Decode(len, inPtr.data(), outPtr.data());
    for (std::size_t w = 0; w < wanted.size(); ++w) {
      const uint64_t length = lengthOf(wanted[w]);
      const uint64_t keep = offset >= length ? 0 : std::min<uint64_t>(len, length - offset);
      if (keep == 0) continue;
      hashes[w].Update(outPtr[w], keep);
      outputs[w]->Stream().WriteBuffer(outPtr[w], static_cast<int32_t>(keep));
    }
    bytes.Add(len * (sources.size() + wanted.size()));
  }
  for (std::size_t w = 0; w < wanted.size(); ++w) {
    const int s = wanted[w];
    const Digest expected = s < k ? h.DataHashes[group.First + static_cast<uint32_t>(s)]
                                  : h.RecoveryHashes[g * h.GroupParity + static_cast<uint32_t>(s - k)];
    if (hashes[w].Final() != expected) {
      throw PieceSetError(Kind::DamagedData, pieceOf(s).Path,
                          pieceOf(s).Path + ": the rebuilt piece does not match its recorded checksum, so it was "
                                            "not written; the recovery pieces may not belong to this set");
    }
  }
  for (std::size_t w = 0; w < wanted.size(); ++w) {
    outputs[w]->Commit();
    rebuilt.push_back(pieceOf(wanted[w]).Path);
  }
}

std::vector<std::string> RepairScan(const Scan& scan, ProgressSink* progress) {
  const SetStatus& st = scan.status;
  std::vector<std::string> rebuilt;
  if (st.BadPieces().empty()) return rebuilt;
  if (!st.HasRecovery) {
    const PieceStatus& bad = *st.BadPieces().front();
    throw PieceSetError(st.Recovery.empty() ? Kind::Refused : Kind::DamagedData, bad.Path,
                        "the set cannot be repaired:\r" + DescribeBadPieces(st) + "\r" + DescribeShortfall(st));
  }
  if (!st.CanRepair()) {
    throw PieceSetError(Kind::DamagedData, st.BadPieces().front()->Path,
                        "the set cannot be repaired:\r" + DescribeBadPieces(st) + "\r" + DescribeShortfall(st));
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

// Every header lists every digest: written once all are known, at the
// start of each recovery piece (whose payload follows a placeholder).
void WriteRecoveryHeaders(const RecoveryHeader& h, std::vector<std::unique_ptr<AtomicFile>>& pieces) {
  std::vector<uint8_t> bytes(h.EncodedLength());
  for (uint32_t n = 1; n <= h.RecoveryCount; ++n) {
    RecoveryHeader own = h;
    own.Index = n;
    own.Group = (n - 1) / h.GroupParity;
    own.Row = (n - 1) % h.GroupParity;
    own.GroupFirst = RecoveryHeader::GroupStart(h.DataCount, h.GroupCount, own.Group);
    own.GroupData = RecoveryHeader::GroupStart(h.DataCount, h.GroupCount, own.Group + 1) - own.GroupFirst;
    own.StripeSize = static_cast<uint32_t>(StripeFor(own.GroupData + h.GroupParity, h.PieceSize));
    own.EncodeTo(bytes.data());
    FileStream& s = pieces[n - 1]->Stream();
    s.Seek64(0, SeekOrigin::Beginning);
    s.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  }
}

// Renames the recovery pieces into place, then writes the checksum file
// that lists them.
void CommitProtection(const std::string& folder, const std::string& name, const std::vector<std::string>& pieceNames,
                      const std::vector<Digest>& dataHashes, const Digest& sourceHash,
                      std::vector<std::unique_ptr<AtomicFile>>& pieces, ProtectOutcome& outcome) {
  std::string text;
  for (std::size_t i = 0; i < pieceNames.size(); ++i) text += recovery::FormatChecksumLine({pieceNames[i], dataHashes[i]});
  std::vector<uint8_t> buffer(kReadChunk);
  for (auto& piece : pieces) {
    piece->Commit();
    outcome.RecoveryPaths.push_back(piece->Target());
    text += recovery::FormatChecksumLine(
        {ExtractFileName(piece->Target()), HashFileFrom(piece->Target(), 0, nullptr, buffer)});
  }
  text += recovery::FormatChecksumLine({name, sourceHash});
  AtomicFile sums(folder + name + ".sha256");
  sums.Stream().WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
  sums.Commit();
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
  throw PieceSetError(Kind::Refused, std::string(), "too many recovery pieces asked for");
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

std::string DescribeBadPieces(const SetStatus& status) {
  std::string s;
  for (const PieceStatus* p : status.BadPieces()) {
    if (!s.empty()) s += "\r";
    s += "  " + p->Path + ": " + (p->State == PieceState::Missing ? std::string("missing") : "damaged (" + p->Why + ")");
  }
  return s;
}

std::string DescribeShortfall(const SetStatus& status) {
  if (!status.HasRecovery) {
    return status.Recovery.empty() ? "there are no recovery pieces to rebuild them from"
                                   : "none of the set's recovery pieces is left to rebuild them from";
  }
  std::string s;
  for (std::size_t g = 0; g < status.Groups.size(); ++g) {
    const GroupStatus& group = status.Groups[g];
    if (group.Repairable()) continue;
    if (!s.empty()) s += "\r";
    s += (status.Groups.size() > 1 ? "group " + std::to_string(g + 1) + " (pieces " +
                                         std::to_string(group.First + 1) + " to " +
                                         std::to_string(group.First + group.DataCount) + ") has "
                                   : std::string("the set has ")) +
         std::to_string(group.Bad) + " bad pieces; its recovery pieces rebuild at most " +
         std::to_string(group.ParityCount);
  }
  return s;
}

SetStatus CheckSetIntegrity(const std::string& firstPiecePath, ProgressSink* progress) {
  return ScanSet(firstPiecePath, progress).status;
}

RepairOutcome RepairPieceSet(const std::string& firstPiecePath, ProgressSink* progress) {
  const Scan scan = ScanSet(firstPiecePath, progress);
  if (!scan.status.HasChecksums) {
    std::string notes;
    for (const std::string& n : scan.status.Notes) notes += "\r" + n;
    throw PieceSetError(Kind::Refused, firstPiecePath,
                        firstPiecePath + ": the set has no recovery pieces (NAME.R01, ...) and no checksum file; "
                                         "nothing can be checked or rebuilt" + notes);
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
  outcome.Rebuilt = RepairScan(scan, progress);
  outcome.After = outcome.Rebuilt.empty() ? scan.status : ScanSet(firstPiecePath, progress).status;
  return outcome;
}

JoinResult RepairBeforeJoin(const std::string& firstPiecePath, std::vector<std::string>& rebuilt,
                            std::string& detail) {
  const Scan scan = ScanSet(firstPiecePath, nullptr);
  const SetStatus& st = scan.status;
  if (!st.HasChecksums || st.DataGood()) return JoinOk;
  if (st.CanRepair()) {
    rebuilt = RepairScan(scan, nullptr);
    return JoinOk;
  }
  detail = "bad pieces:\r" + DescribeBadPieces(st) + "\r" + DescribeShortfall(st);
  const bool missing = std::any_of(st.Data.begin(), st.Data.end(),
                                   [](const PieceStatus& p) { return p.State == PieceState::Missing; });
  if (missing) return JoinPieceMissing;
  throw PieceSetError(Kind::DamagedData, st.BadPieces().front()->Path,
                      "the set is damaged and its recovery pieces cannot rebuild it:\r" + DescribeBadPieces(st) +
                          "\r" + DescribeShortfall(st));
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

// Writes the checksum file and recovery pieces; with `knownSource`, the
// source's digest is not computed again.
ProtectOutcome Protect(const std::string& firstPiecePath, const std::string& sourcePath, RecoveryAmount amount,
                       ProgressSink* progress, const std::optional<Digest>& knownSource) {
  LocatedPieceSet set;
  if (LocatePieceSet(firstPiecePath, set) != JoinOk) {
    throw PieceSetError(Kind::Io, firstPiecePath, firstPiecePath + ": the pieces just written cannot be found");
  }
  const std::string folder = ExtractFilePath(firstPiecePath);
  const std::string name = ExtractFileName(StemOf(firstPiecePath));
  const auto d = static_cast<uint32_t>(set.PiecePaths.size());
  const bool withRecovery = amount.kind != RecoveryAmount::Kind::None;
  if (withRecovery && d > recovery::kMaxDataPieces) {
    throw PieceSetError(Kind::Refused, firstPiecePath,
                        "recovery pieces cover sets of at most " + std::to_string(recovery::kMaxDataPieces) +
                            " pieces; this set has " + std::to_string(d) + ": choose larger pieces");
  }
  RemoveSetProtection(folder, name);

  uint64_t setBytes = 0;
  for (int64_t s : set.PieceSizes) setBytes += static_cast<uint64_t>(s);
  const auto pieceSize = static_cast<uint64_t>(set.PieceSizes.front());
  // A set cut from the file itself holds the source after the first
  // piece's header: its digest comes from the pieces.
  const bool raw = set.Header.Compressed == 0 && set.Header.CutSize == set.Header.SourceSize;
  const int64_t headerBytes = static_cast<int64_t>(setBytes) - set.Header.SourceSize;

  ProtectOutcome outcome;
  std::vector<Digest> dataHashes(d);
  Digest sourceHash{};
  try {
    auto hashSource = [&](std::vector<uint8_t>& buffer) {
      if (knownSource) return *knownSource;
      if (!raw) return recovery::Sha256OfFile(sourcePath);
      Sha256 h;
      for (uint32_t i = 0; i < d; ++i) {
        FileStream in(set.PiecePaths[i], fmOpenRead | fmShareDenyWrite);
        in.Seek64(i == 0 ? headerBytes : 0, SeekOrigin::Beginning);
        for (;;) {
          const int32_t got = in.Read(buffer.data(), static_cast<int32_t>(buffer.size()));
          if (got <= 0) break;
          h.Update(buffer.data(), static_cast<std::size_t>(got));
        }
      }
      return h.Final();
    };

    std::vector<std::unique_ptr<AtomicFile>> pieces;
    std::vector<Digest> recoveryHashes;
    RecoveryHeader h;
    if (!withRecovery) {
      // One pass: each piece's digest, and the source's for a raw set.
      ByteProgress bytes(progress, setBytes);
      std::vector<uint8_t> buffer(kReadChunk);
      Sha256 source;
      for (uint32_t i = 0; i < d; ++i) {
        FileStream in(set.PiecePaths[i], fmOpenRead | fmShareDenyWrite);
        Sha256 piece;
        int64_t at = 0;
        for (;;) {
          const int32_t got = in.Read(buffer.data(), static_cast<int32_t>(buffer.size()));
          if (got <= 0) break;
          piece.Update(buffer.data(), static_cast<std::size_t>(got));
          if (raw) {
            const int64_t skip = i == 0 ? std::clamp<int64_t>(headerBytes - at, 0, got) : 0;
            source.Update(buffer.data() + skip, static_cast<std::size_t>(got - skip));
          }
          at += got;
          bytes.Add(static_cast<uint64_t>(got));
        }
        dataHashes[i] = piece.Final();
      }
      sourceHash = knownSource ? *knownSource : raw ? source.Final() : recovery::Sha256OfFile(sourcePath);
    } else {
      const Plan plan = PlanGroups(d, amount);
      outcome.GroupCount = plan.groups;
      outcome.ParityPerGroup = plan.parity;
      outcome.DataPerGroup = plan.largest;
      const uint32_t total = plan.groups * plan.parity;
      if (total > recovery::kMaxRecoveryPieces) {
        throw PieceSetError(Kind::Refused, firstPiecePath, "too many recovery pieces asked for");
      }
      h.SetId = recovery::NewSetId();
      h.SourceSize = static_cast<uint64_t>(set.Header.SourceSize);
      h.SetBytes = setBytes;
      h.PieceSize = pieceSize;
      h.DataCount = d;
      h.RecoveryCount = total;
      h.GroupCount = plan.groups;
      h.GroupParity = plan.parity;
      const auto headerLength = static_cast<int64_t>(RecoveryHeader::EncodedLength(d, total));

      // The source's digest reads sequentially beside the striped pass.
      std::exception_ptr sourceError;
      std::thread sourceThread([&] {
        try {
          std::vector<uint8_t> buffer(kReadChunk);
          sourceHash = hashSource(buffer);
        } catch (...) {
          sourceError = std::current_exception();
        }
      });
      struct Joiner {
        std::thread& t;
        ~Joiner() {
          if (t.joinable()) t.join();
        }
      } joiner{sourceThread};

      ByteProgress bytes(progress, setBytes + uint64_t{total} * pieceSize);
      recoveryHashes.resize(total);
      for (uint32_t g = 0; g < plan.groups; ++g) {
        const uint32_t first = RecoveryHeader::GroupStart(d, plan.groups, g);
        const uint32_t k = RecoveryHeader::GroupStart(d, plan.groups, g + 1) - first;
        const uint32_t m = plan.parity;
        GroupCode code(static_cast<int>(k), static_cast<int>(m));
        std::vector<std::unique_ptr<FileStream>> in;
        std::vector<Sha256> pieceHash(k), parityHash(m);
        for (uint32_t j = 0; j < k; ++j) {
          in.push_back(std::make_unique<FileStream>(set.PiecePaths[first + j], fmOpenRead | fmShareDenyWrite));
        }
        std::vector<AtomicFile*> out;
        const std::vector<uint8_t> placeholder(static_cast<std::size_t>(headerLength), 0);
        for (uint32_t r = 0; r < m; ++r) {
          const uint32_t n = g * m + r + 1;
          pieces.push_back(std::make_unique<AtomicFile>(folder + name + RecoverySuffix(n)));
          out.push_back(pieces.back().get());
          out.back()->Stream().WriteBuffer(placeholder.data(), static_cast<int32_t>(placeholder.size()));
        }
        const std::size_t stripe = StripeFor(k + m, pieceSize);
        std::vector<uint8_t> dataBuf(stripe * k), parityBuf(stripe * m);
        std::vector<const uint8_t*> dataPtr;
        std::vector<uint8_t*> parityPtr;
        for (uint32_t j = 0; j < k; ++j) dataPtr.push_back(dataBuf.data() + stripe * j);
        for (uint32_t r = 0; r < m; ++r) parityPtr.push_back(parityBuf.data() + stripe * r);
        for (uint64_t offset = 0; offset < pieceSize; offset += stripe) {
          const auto len = static_cast<std::size_t>(std::min<uint64_t>(stripe, pieceSize - offset));
          for (uint32_t j = 0; j < k; ++j) {
            const auto length = static_cast<uint64_t>(set.PieceSizes[first + j]);
            if (!ReadStripe(*in[j], 0, offset, len, length, dataBuf.data() + stripe * j)) {
              throw PieceSetError(Kind::Io, in[j]->Path(), in[j]->Path() + ": the piece changed while it was read");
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
        for (AtomicFile* f : out) f->Suspend();
        for (uint32_t j = 0; j < k; ++j) dataHashes[first + j] = pieceHash[j].Final();
        for (uint32_t r = 0; r < m; ++r) recoveryHashes[g * m + r] = parityHash[r].Final();
      }
      sourceThread.join();
      if (sourceError) std::rethrow_exception(sourceError);

      h.SourceHash = sourceHash;
      h.DataHashes = dataHashes;
      h.RecoveryHashes = recoveryHashes;
      WriteRecoveryHeaders(h, pieces);
    }
    std::vector<std::string> names;
    for (const std::string& p : set.PiecePaths) names.push_back(ExtractFileName(p));
    CommitProtection(folder, name, names, dataHashes, sourceHash, pieces, outcome);
  } catch (const FileError& e) {
    for (const std::string& p : outcome.RecoveryPaths) DeleteFile(p);
    detail::RethrowAsPieceSetError(e.Path());
  } catch (const StreamError& e) {
    for (const std::string& p : outcome.RecoveryPaths) DeleteFile(p);
    throw PieceSetError(Kind::Io, firstPiecePath, firstPiecePath + ": " + e.what());
  }
  return outcome;
}

}  // namespace

ProtectOutcome ProtectPieceSet(const std::string& firstPiecePath, const std::string& sourcePath,
                               RecoveryAmount amount, ProgressSink* progress) {
  return Protect(firstPiecePath, sourcePath, amount, progress, std::nullopt);
}

struct SetProtector::State {
  std::string sourcePath;
  RecoveryAmount amount;
  std::string folder, name;
  int32_t next = 1;        // the piece expected next
  bool inOrder = true;     // every piece seen, in order
  PieceSetHeader header;
  bool raw = false;        // the pieces hold the source itself
  uint64_t pieceSize = 0;
  uint64_t setBytes = 0;
  std::vector<Digest> dataHashes;
  Sha256 source;
  // The source's digest for a packed set, read beside the cutting.
  std::thread sourceThread;
  std::exception_ptr sourceError;
  Digest packedSource{};
  // Recovery data made as the pieces pass, one group at a time.
  bool inlineParity = false;
  Plan plan;
  RecoveryHeader h;
  std::unique_ptr<GroupCode> code;
  uint32_t group = 0, groupFirst = 0, groupEnd = 0;
  std::vector<uint8_t> parity;
  std::vector<uint8_t*> parityPtr;
  std::vector<std::unique_ptr<AtomicFile>> pieces;
  std::vector<Digest> recoveryHashes;

  ~State() {
    if (sourceThread.joinable()) sourceThread.join();
  }

  void StartGroup(uint32_t g) {
    group = g;
    groupFirst = RecoveryHeader::GroupStart(h.DataCount, h.GroupCount, g);
    groupEnd = RecoveryHeader::GroupStart(h.DataCount, h.GroupCount, g + 1);
    code = std::make_unique<GroupCode>(static_cast<int>(groupEnd - groupFirst), static_cast<int>(plan.parity));
    parity.assign(plan.parity * pieceSize, 0);
    parityPtr.clear();
    for (uint32_t r = 0; r < plan.parity; ++r) parityPtr.push_back(parity.data() + r * pieceSize);
  }

  // The group's recovery pieces, under temporary names until Finish().
  void FlushGroup() {
    const std::vector<uint8_t> placeholder(h.EncodedLength(), 0);
    for (uint32_t r = 0; r < plan.parity; ++r) {
      const uint32_t n = group * plan.parity + r + 1;
      pieces.push_back(std::make_unique<AtomicFile>(folder + name + RecoverySuffix(n)));
      FileStream& out = pieces.back()->Stream();
      out.WriteBuffer(placeholder.data(), static_cast<int32_t>(placeholder.size()));
      for (uint64_t at = 0; at < pieceSize; at += kMaxStripe) {
        const auto len = static_cast<int32_t>(std::min<uint64_t>(kMaxStripe, pieceSize - at));
        out.WriteBuffer(parityPtr[r] + at, len);
      }
      recoveryHashes[n - 1] = recovery::Sha256Of(parityPtr[r], pieceSize);
      pieces.back()->Suspend();
    }
    if (group + 1 < plan.groups) StartGroup(group + 1);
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

void SetProtector::OnPiece(const PieceSetHeader& header, int32_t index, const uint8_t* bytes, int32_t size,
                           int32_t dataOffset) {
  State& s = *s_;
  if (!s.inOrder || index != s.next) {
    s.inOrder = false;
    return;
  }
  ++s.next;
  if (index == 1) {
    s.header = header;
    s.pieceSize = static_cast<uint64_t>(size);  // the first piece is the largest
    s.raw = header.Compressed == 0 && header.CutSize == header.SourceSize;
    s.dataHashes.resize(static_cast<std::size_t>(std::max(header.PieceCount, 1)));
    if (!s.raw) {
      s.sourceThread = std::thread([&s] {
        try {
          s.packedSource = recovery::Sha256OfFile(s.sourcePath);
        } catch (...) {
          s.sourceError = std::current_exception();
        }
      });
    }
    const auto d = static_cast<uint32_t>(header.PieceCount);
    if (s.amount.kind != RecoveryAmount::Kind::None && d <= recovery::kMaxDataPieces) {
      s.plan = PlanGroups(d, s.amount);
      const uint64_t total = uint64_t{s.plan.groups} * s.plan.parity;
      if (total <= recovery::kMaxRecoveryPieces && s.plan.parity * s.pieceSize <= kInlineParityBudget) {
        s.inlineParity = true;
        RecoveryHeader& h = s.h;
        h.SetId = recovery::NewSetId();
        h.SourceSize = static_cast<uint64_t>(header.SourceSize);
        h.PieceSize = s.pieceSize;
        h.DataCount = d;
        h.RecoveryCount = static_cast<uint32_t>(total);
        h.GroupCount = s.plan.groups;
        h.GroupParity = s.plan.parity;
        s.recoveryHashes.resize(total);
        s.StartGroup(0);
      }
    }
  }
  const auto i = static_cast<uint32_t>(index - 1);
  if (i >= s.dataHashes.size()) {
    s.inOrder = false;
    return;
  }
  s.dataHashes[i] = recovery::Sha256Of(bytes, static_cast<std::size_t>(size));
  if (s.raw) s.source.Update(bytes + dataOffset, static_cast<std::size_t>(size - dataOffset));
  s.setBytes += static_cast<uint64_t>(size);
  if (s.inlineParity) {
    s.code->EncodeUpdate(static_cast<std::size_t>(size), static_cast<int>(i - s.groupFirst), bytes, s.parityPtr.data());
    if (i + 1 == s.groupEnd) s.FlushGroup();
  }
}

ProtectOutcome SetProtector::Finish(const std::string& firstPiecePath, ProgressSink* progress) {
  State& s = *s_;
  if (s.sourceThread.joinable()) s.sourceThread.join();
  const bool seenAll = s.inOrder && s.next - 1 == s.header.PieceCount && s.header.PieceCount >= 1;
  if (!seenAll) return Protect(firstPiecePath, s.sourcePath, s.amount, progress, std::nullopt);
  try {
    if (s.sourceError) std::rethrow_exception(s.sourceError);
    const Digest sourceHash = s.raw ? s.source.Final() : s.packedSource;
    if (s.amount.kind != RecoveryAmount::Kind::None && !s.inlineParity) {
      return Protect(firstPiecePath, s.sourcePath, s.amount, progress, sourceHash);
    }
    ProtectOutcome outcome;
    if (s.inlineParity) {
      s.h.SetBytes = s.setBytes;
      s.h.SourceHash = sourceHash;
      s.h.DataHashes = s.dataHashes;
      s.h.RecoveryHashes = s.recoveryHashes;
      WriteRecoveryHeaders(s.h, s.pieces);
      outcome.GroupCount = s.plan.groups;
      outcome.ParityPerGroup = s.plan.parity;
      outcome.DataPerGroup = s.plan.largest;
    }
    std::vector<std::string> names;
    for (int32_t i = 1; i <= s.header.PieceCount; ++i) names.push_back(PieceName(s.name, i));
    CommitProtection(s.folder, s.name, names, s.dataHashes, sourceHash, s.pieces, outcome);
    return outcome;
  } catch (const FileError& e) {
    detail::RethrowAsPieceSetError(e.Path());
  } catch (const StreamError&) {
    detail::RethrowAsPieceSetError(firstPiecePath);
  }
}

}  // namespace partexa
