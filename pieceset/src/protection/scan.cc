// Scanning a set's records: which recovery pieces, checksum file and first
// piece belong to the set (its identity and the majority of the records
// that agree), and what each piece must be. Nothing here reads a data
// piece; `info`'s summary comes from the same records.
#include <algorithm>
#include <charconv>
#include <map>

#include "../cleanup.h"
#include "../set_steps.h"
#include "partexa/pieceset/piece_finder.h"
#include "protection.h"

namespace partexa {

namespace protection {

namespace {

// Why a recovery header was refused, to be worded later.
Wording HeaderWhy(recovery::HeaderFault fault, const std::string& why) {
  switch (fault) {
    case recovery::HeaderFault::TooShort:
      return Wording{&texts::HeaderTooShort, {}};
    case recovery::HeaderFault::NoSignature:
      return Wording{&texts::HeaderNoSignature, {}};
    case recovery::HeaderFault::OtherVersion:
      return Wording{&texts::HeaderOtherVersion, {}};
    case recovery::HeaderFault::WrongLength:
      return Wording{&texts::HeaderWrongLength, {}};
    case recovery::HeaderFault::Checksum:
      return Wording{&texts::HeaderChecksum, {}};
    case recovery::HeaderFault::Changed:
      return Wording{&texts::HeaderChanged, {}};
    case recovery::HeaderFault::Unreadable:
      return Wording{&texts::HeaderUnreadable, {why}};
    case recovery::HeaderFault::Fields:
    case recovery::HeaderFault::None:
      break;
  }
  return Wording{&texts::HeaderFields, {}};
}

// A recovery piece as found: its header when that is sound.
struct Candidate {
  uint32_t number = 0;
  std::string path;
  int64_t size = -1;
  std::optional<RecoveryHeader> header;
  recovery::HeaderFault fault = recovery::HeaderFault::None;
  Wording why;
};

// The recovery pieces present for the set `name` in `folder`, each under
// its number (one file per number: the finder's rule decides).
std::vector<Candidate> ListCandidates(PieceFinder& finder, const std::string& folder, const std::string& name) {
  std::map<uint32_t, std::pair<std::string, int64_t>> paths;
  for (const auto& [number, path] : finder.Numbered(folder, name + ".R")) {
    if (number < 1 || paths.count(number)) continue;
    int64_t size = -1;
    std::string found = finder.Find(folder + name + recovery::RecoverySuffix(number), &size);
    paths[number] = {std::move(found), size};
  }
  std::vector<Candidate> candidates;
  for (const auto& [number, found] : paths) {
    const auto& [path, size] = found;
    if (path.empty()) continue;
    Candidate c;
    c.number = number;
    c.path = path;
    c.size = size;
    std::string why;
    c.header = recovery::ReadRecoveryHeader(path, &why, &c.fault);
    if (!c.header) {
      c.why = HeaderWhy(c.fault, why);
    } else if (c.header->Index != number) {
      c.why = Wording{&texts::HoldsOtherRecoveryPiece, {std::to_string(c.header->Index)}};
      c.fault = recovery::HeaderFault::Fields;
      c.header.reset();
    }
    candidates.push_back(std::move(c));
  }
  return candidates;
}

// What the checksum file lists: data and recovery pieces by number, the
// source (a set of the previous version), and lines for anything else.
struct Listed {
  std::string path;
  bool present = false;
  std::map<uint32_t, Digest> data, recovery;
  std::optional<Digest> source;
  std::vector<std::string> strangers;
};

// The number of `lower` when it is `prefix` and 2 or more digits as a set
// writes them, else 0.
uint32_t NumberAfter(const std::string& lower, const std::string& prefix) {
  if (lower.size() < prefix.size() + 2 || lower.compare(0, prefix.size(), prefix) != 0) return 0;
  const std::string digits = lower.substr(prefix.size());
  if (digits.size() > 2 && digits[0] == '0') return 0;
  uint32_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return n;
}

Listed ReadListed(PieceFinder& finder, const std::string& folder, const std::string& name) {
  Listed listed;
  listed.path = finder.Find(folder + name + ".sha256");
  if (listed.path.empty()) {
    listed.path = folder + name + ".sha256";
    return listed;
  }
  listed.present = true;
  const auto entries = recovery::ReadChecksumFile(listed.path);
  if (!entries) return listed;
  const std::string lowerName = AsciiLower(name);
  for (const auto& e : *entries) {
    const std::string lower = AsciiLower(e.Name);
    if (lower == lowerName) {
      listed.source = e.Hash;
    } else if (const uint32_t d = NumberAfter(lower, lowerName + ".d"); d >= 1 && d <= recovery::kMaxDataPieces) {
      listed.data[d] = e.Hash;
    } else if (const uint32_t r = NumberAfter(lower, lowerName + ".r"); r >= 1 && r <= recovery::kMaxRecoveryPieces) {
      listed.recovery[r] = e.Hash;
    } else {
      listed.strangers.push_back(e.Name);
    }
  }
  return listed;
}

// The first piece's header, when it can be read.
std::optional<SetHeader> FirstPieceHeader(PieceFinder& finder, const std::string& chosen) {
  const std::string first = finder.Find(JoinPiecePath(chosen, 1));
  if (first.empty()) return std::nullopt;
  SetHeader header;
  int64_t size = 0;
  try {
    if (detail::ReadChosenHeader(first, header, size) != JoinOk) return std::nullopt;
  } catch (const PieceSetError&) {
    return std::nullopt;
  }
  return header;
}

// The records of one set that the recovery headers propose.
struct Proposal {
  const RecoveryHeader* header = nullptr;  // of one member; every member shares its fields
  std::vector<const Candidate*> members;
  bool listedAgrees = false;
  bool firstAgrees = false;
  std::size_t Votes() const { return members.size() + (listedAgrees ? 1 : 0) + (firstAgrees ? 1 : 0); }
};

// How many of the checksum file's data lines give the set's digests when
// they are the set's (as many pieces, and more than half of them with the
// set's digests), else 0.
std::size_t ListedSame(const Listed& listed, const RecoveryHeader& h) {
  if (listed.data.empty() || listed.data.rbegin()->first != h.DataCount) return 0;
  std::size_t same = 0;
  for (const auto& [n, digest] : listed.data)
    if (digest == h.DataHashes[n - 1]) ++same;
  return 2 * same > h.DataCount ? same : 0;
}

// Whether the first piece's header describes the set the recovery header does.
bool FirstAgrees(const std::optional<SetHeader>& first, const RecoveryHeader& h) {
  return first && static_cast<uint64_t>(first->PieceCount) == h.DataCount &&
         static_cast<uint64_t>(first->SourceSize) == h.SourceSize &&
         static_cast<uint64_t>(first->CutSize + first->Length) == h.SetBytes;
}

// The state of recovery piece `n` of the set `shared` found as `c` (null:
// missing), known from its header and size alone: the one check of a
// recovery piece's soundness besides its payload's digest.
void JudgeRecoveryPiece(const RecoveryHeader& shared, const SetLayout& layout, uint32_t n, const Candidate* c,
                        RecordedPiece& p) {
  const auto headerLength = static_cast<int64_t>(shared.EncodedLength());
  p.ExpectedSize = headerLength + static_cast<int64_t>(shared.PieceSize);
  p.Digest = shared.RecoveryHashes[n - 1];
  if (!c) {
    p.Known = PieceState::Missing;
    return;
  }
  p.Known = PieceState::Damaged;
  if (!c->header) {
    p.Why = c->why;
  } else if (!recovery::SameSet(*c->header, shared)) {
    p.Why = Wording{&texts::OtherSetsRecoveryPiece, {}};
  } else if (recovery::PieceFieldsIn(*c->header) != layout.PieceFields(n)) {
    p.Why = Wording{&texts::NotThisPiecesHeader, {}};
  } else if (c->size != p.ExpectedSize) {
    p.Why = Wording{&texts::RecoveryDataSize, {std::to_string(c->size - headerLength), std::to_string(shared.PieceSize)}};
  } else {
    p.Known = PieceState::Unchecked;
  }
}

// What is wrong with the checksum file's lines, as far as the records of
// the set tell: a line missing, a data piece's line that differs from the
// records, a line for a file the set does not have.
std::vector<Wording> ChecksumFaults(const Listed& listed, const std::string& name, const SetRecords& r) {
  std::vector<Wording> faults;
  auto dataName = [&](uint32_t n) { return name + PieceSuffix(static_cast<int32_t>(n)); };
  for (const RecordedPiece& p : r.Data) {
    if (!p.Listed) {
      faults.push_back(Wording{&texts::ChecksumLineMissing, {dataName(p.Number)}});
    } else if (p.Digest && *p.Listed != *p.Digest) {
      faults.push_back(Wording{&texts::ChecksumLineWrong, {dataName(p.Number)}});
    }
  }
  for (const RecordedPiece& p : r.Recovery) {
    if (!p.Listed) faults.push_back(Wording{&texts::ChecksumLineMissing, {name + recovery::RecoverySuffix(p.Number)}});
  }
  for (const auto& [n, digest] : listed.data)
    if (n > r.Data.size()) faults.push_back(Wording{&texts::ChecksumLineStranger, {dataName(n)}});
  for (const auto& [n, digest] : listed.recovery) {
    if (n > r.Recovery.size()) {
      faults.push_back(Wording{&texts::ChecksumLineStranger, {name + recovery::RecoverySuffix(n)}});
    }
  }
  for (const std::string& stranger : listed.strangers) faults.push_back(Wording{&texts::ChecksumLineStranger, {stranger}});
  return faults;
}

}  // namespace

}  // namespace protection

using namespace protection;

SetRecords ReadSetRecords(const std::string& firstPiecePath) {
  SetRecords r;
  r.Stem = StemOf(firstPiecePath);
  const std::string folder = ExtractFilePath(firstPiecePath);
  const std::string name = ExtractFileName(r.Stem);
  PieceFinder finder;
  const std::vector<Candidate> candidates = ListCandidates(finder, folder, name);
  const Listed listed = ReadListed(finder, folder, name);
  const std::optional<SetHeader> first = FirstPieceHeader(finder, firstPiecePath);
  r.ChecksumPath = listed.present ? listed.path : std::string();

  // The sets the recovery headers propose, each with its votes.
  std::vector<Proposal> proposals;
  for (const Candidate& c : candidates) {
    if (!c.header) continue;
    auto it = std::find_if(proposals.begin(), proposals.end(),
                           [&](const Proposal& p) { return recovery::SameSet(*p.header, *c.header); });
    if (it == proposals.end()) {
      proposals.push_back(Proposal{&*c.header, {}, false, FirstAgrees(first, *c.header)});
      it = proposals.end() - 1;
    }
    it->members.push_back(&c);
  }
  // The checksum file is one record with one vote: when it is the data
  // lines of several proposals, it goes to the one whose digests it gives
  // most often (to each of them on a tie, which then stays one).
  std::size_t mostSame = 0;
  for (const Proposal& p : proposals) mostSame = std::max(mostSame, ListedSame(listed, *p.header));
  for (Proposal& p : proposals) p.listedAgrees = mostSame > 0 && ListedSame(listed, *p.header) == mostSame;
  // The checksum file that agrees with none of them stands for a set of
  // its own, with the first piece when that agrees with it.
  const bool listedAlone =
      !listed.data.empty() && std::none_of(proposals.begin(), proposals.end(), [](const Proposal& p) { return p.listedAgrees; });
  const std::size_t listedVotes =
      listedAlone ? 1 + (first && first->PieceCount >= 1 &&
                                 static_cast<uint32_t>(first->PieceCount) == listed.data.rbegin()->first
                             ? 1
                             : 0)
                  : 0;
  const Proposal* chosen = nullptr;
  std::size_t best = listedVotes;
  bool tie = false;
  for (const Proposal& p : proposals) {
    if (p.Votes() > best) {
      chosen = &p;
      best = p.Votes();
      tie = false;
    } else if (p.Votes() == best) {
      tie = true;
    }
  }
  if (tie) {
    r.Notes.push_back(Wording{&texts::NoteRecordsDisagree, {r.Stem}});
    r.RecordsDisagree = true;
    chosen = nullptr;
  }
  // Every sound recovery header outvoted is another set's.
  for (const Proposal& p : proposals) {
    if (&p == chosen || (tie && p.Votes() == best)) continue;
    for (const Candidate* c : p.members) r.Notes.push_back(Wording{&texts::NoteOtherSetsRecoveryPiece, {c->path}});
  }

  auto candidateAt = [&](uint32_t n) -> const Candidate* {
    const auto it = std::find_if(candidates.begin(), candidates.end(), [&](const Candidate& c) { return c.number == n; });
    return it == candidates.end() ? nullptr : &*it;
  };
  // The data pieces the folder holds, from its listing: a number it lacks
  // is missing without a lookup of its own (a header may claim thousands).
  std::vector<bool> listedData;
  const bool listing = finder.Lists(folder);
  if (listing) {
    for (const auto& [number, path] : finder.Numbered(folder, name + ".D")) {
      if (number > recovery::kMaxDataPieces) continue;
      if (listedData.size() <= number) listedData.resize(number + 1);
      listedData[number] = true;
    }
  }
  auto dataPiece = [&](uint32_t i) {
    RecordedPiece p;
    p.Number = i + 1;
    // In the first piece's folder, as JoinPiecePath names it.
    std::string named = r.Stem + PieceSuffix(static_cast<int32_t>(i + 1));
    if (listing && (p.Number >= listedData.size() || !listedData[p.Number])) {
      p.Path = std::move(named);
    } else {
      p.Path = finder.Find(named, &p.Size);
      if (p.Path.empty()) p.Path = std::move(named);
    }
    if (p.Size < 0) p.Known = PieceState::Missing;
    return p;
  };

  if (chosen) {
    const RecoveryHeader& h = *chosen->header;
    r.HasDigests = true;
    r.DigestSource = "the recovery pieces";
    r.Shared = recovery::RecoveryPieceHeader(h, 1);
    r.Plan = GroupPlan{h.GroupCount, h.GroupParity, (h.DataCount + h.GroupCount - 1) / h.GroupCount};
    r.SourceForm = h.SourceForm();
    r.SourceDigest = h.SourceHash;
    r.ChecksumAgrees = chosen->listedAgrees;
    const SetLayout layout(h);
    r.Data.reserve(h.DataCount);
    r.Recovery.reserve(h.RecoveryCount);
    for (uint32_t i = 0; i < h.DataCount; ++i) {
      RecordedPiece p = dataPiece(i);
      p.ExpectedSize = static_cast<int64_t>(layout.DataPieceSize(i));
      p.Digest = h.DataHashes[i];
      if (listed.data.count(i + 1)) p.Listed = listed.data.at(i + 1);
      if (p.Known == PieceState::Unchecked && p.Size != p.ExpectedSize) {
        p.Known = PieceState::Damaged;
        p.Why = Wording{&texts::WrongSize, {std::to_string(p.Size), std::to_string(p.ExpectedSize)}};
      }
      r.Data.push_back(std::move(p));
    }
    for (uint32_t n = 1; n <= h.RecoveryCount; ++n) {
      RecordedPiece p;
      p.Number = n;
      const Candidate* c = candidateAt(n);
      p.Path = c ? c->path : folder + name + recovery::RecoverySuffix(n);
      p.Size = c ? c->size : -1;
      if (listed.recovery.count(n)) p.Listed = listed.recovery.at(n);
      JudgeRecoveryPiece(h, layout, n, c, p);
      r.Recovery.push_back(std::move(p));
    }
    if (listed.present) r.ChecksumFaults = ChecksumFaults(listed, name, r);
    return r;
  }

  if (listed.data.empty()) return r;  // nothing to check against
  // The checksum file alone: it checks, it cannot rebuild.
  r.HasDigests = true;
  r.DigestSource = listed.path;
  r.ChecksumAgrees = true;
  if (listed.source) {
    r.SourceForm = recovery::SourceDigestForm::Whole;
    r.SourceDigest = *listed.source;
  }
  uint32_t count = listed.data.rbegin()->first;
  if (first && first->PieceCount >= 1 && static_cast<uint32_t>(first->PieceCount) <= recovery::kMaxDataPieces) {
    count = std::max(count, static_cast<uint32_t>(first->PieceCount));
  }
  r.Data.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    RecordedPiece p = dataPiece(i);
    if (listed.data.count(i + 1)) p.Digest = p.Listed = listed.data.at(i + 1);
    r.Data.push_back(std::move(p));
  }
  const uint32_t recoveryCount = listed.recovery.empty() ? 0 : listed.recovery.rbegin()->first;
  for (uint32_t n = 1; n <= recoveryCount; ++n) {
    RecordedPiece p;
    p.Number = n;
    const Candidate* c = candidateAt(n);
    p.Path = c ? c->path : folder + name + recovery::RecoverySuffix(n);
    p.Size = c ? c->size : -1;
    if (listed.recovery.count(n)) p.Listed = listed.recovery.at(n);
    if (!c) {
      p.Known = PieceState::Missing;
    } else if (!p.Listed) {
      p.Known = PieceState::Damaged;
      p.Why = Wording{&texts::NotThisSetsRecoveryPiece, {}};
    }
    r.Recovery.push_back(std::move(p));
  }
  for (const std::string& stranger : listed.strangers) {
    r.ChecksumFaults.push_back(Wording{&texts::ChecksumLineStranger, {stranger}});
  }
  return r;
}

ProtectionSummary SummarizeProtection(const std::string& firstPiecePath) {
  ProtectionSummary summary;
  const SetRecords r = ReadSetRecords(firstPiecePath);
  summary.ChecksumPath = r.ChecksumPath;
  if (!r.Shared) return summary;
  const RecoveryHeader& h = *r.Shared;
  summary.RecoveryCount = h.RecoveryCount;
  summary.DataCount = h.DataCount;
  summary.GroupCount = h.GroupCount;
  summary.ParityPerGroup = h.GroupParity;
  summary.LargestGroup = r.Plan->Largest;
  for (const RecordedPiece& p : r.Recovery)
    if (p.Known == PieceState::Unchecked) ++summary.RecoveryFound;
  return summary;
}

std::vector<const PieceStatus*> SetStatus::BadPieces() const {
  std::vector<const PieceStatus*> bad;
  for (const auto* list : {&Data, &Recovery})
    for (const PieceStatus& p : *list)
      if (p.State == PieceState::Missing || p.State == PieceState::Damaged) bad.push_back(&p);
  if (ChecksumFile.State == PieceState::Damaged) bad.push_back(&ChecksumFile);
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
  // A header that claims thousands of pieces the folder lacks is named in a
  // screenful, not in thousands of lines.
  constexpr std::size_t kNamed = 50;
  const std::vector<const PieceStatus*> bad = status.BadPieces();
  std::string s;
  for (std::size_t i = 0; i < bad.size(); ++i) {
    const PieceStatus* p = bad[i];
    if (!s.empty()) s += "\r";
    if (i == kNamed && bad.size() > kNamed + 1) {
      s += Wording{&texts::MoreBadPiecesLine, {std::to_string(bad.size() - kNamed)}}.In(translate);
      break;
    }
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

}  // namespace partexa
