// The one engine that checks and repairs a set: from the set's records
// (scan.cc), every piece is read and hashed on every core; the bad ones of a
// group are rebuilt in passes that read each good piece once, and each
// rebuilt piece is staged only once it matches its recorded SHA-256. What a
// repair makes (rebuilt pieces, remade recovery pieces, the checksum file)
// takes its names in one transaction at the end (transaction.h): a repair
// that fails or is stopped leaves every file it started with.
// `test`, `repair` and the join's first step are its modes.
#include <algorithm>
#include <map>

#include "../cleanup.h"
#include "partexa/pieceset/join_steps.h"
#include "partexa/platform/sweep.h"
#include "protection.h"

namespace partexa {

namespace protection {

namespace {

enum class Mode {
  CheckAll,    // test: every piece read, nothing written
  CheckData,   // a join that does not rebuild: the data pieces read
  RepairData,  // a join: the data pieces read, the bad ones rebuilt
  RepairAll,   // repair: everything read, everything bad rebuilt or remade
};
bool Rebuilds(Mode m) { return m == Mode::RepairData || m == Mode::RepairAll; }
bool ReadsRecovery(Mode m) { return m == Mode::CheckAll || m == Mode::RepairAll; }

// Data pieces a join rebuilt in another folder: the transaction that
// holds them, never committed, removes them when it goes.
class AsideFiles : public RebuiltAside {
 public:
  AsideFiles(std::unique_ptr<SetTransaction> tx, std::map<uint32_t, std::string> paths)
      : tx_(std::move(tx)), paths_(std::move(paths)) {}
  std::string PathOf(uint32_t number) const override {
    const auto it = paths_.find(number);
    return it == paths_.end() ? std::string() : it->second;
  }

 private:
  std::unique_ptr<SetTransaction> tx_;
  std::map<uint32_t, std::string> paths_;
};

// A piece as the engine works on it.
struct Shard {
  enum class State { Unverified, Good, Bad, NoDigest };
  PieceStatus* status = nullptr;
  bool recovery = false;
  uint32_t number = 0;
  uint64_t length = 0;  // the bytes that count after `base` (the rest of the shard is zeros)
  int64_t base = 0;     // a recovery piece's header length, with a header of the set
  std::optional<Digest> expected;  // of the bytes after `base`
  std::optional<Digest> listed;    // the checksum file's line: the whole file
  State state = State::Unverified;
  std::optional<Digest> whole;     // the whole file as read or written
  // Rebuilt: where it is staged until the commit, and read from meanwhile.
  std::string staged;
  const std::string& ReadPath() const { return staged.empty() ? status->Path : staged; }
};

class Engine {
 public:
  Engine(const std::string& chosen, Mode mode, ProgressSink* sink, const CancelToken* cancel,
         std::string outputFolder = std::string())
      : chosen_(chosen), mode_(mode), progress_(sink, cancel), cancel_(cancel), outputFolder_(std::move(outputFolder)) {}

  void Run();
  SetStatus& Status() { return st_; }
  std::vector<std::string>& Rebuilt() { return rebuilt_; }
  // What a join rebuilt in its output folder, for it to read.
  std::shared_ptr<const RebuiltAside> Aside() {
    if (!aside_ || asidePaths_.empty()) return nullptr;
    return std::make_shared<AsideFiles>(std::move(tx_), std::move(asidePaths_));
  }

 private:
  void Build();
  void BuildStatus();
  bool Wanted(const Shard& s) const { return !s.recovery || mode_ == Mode::RepairAll; }
  std::vector<Shard*> GroupShards(uint32_t g);
  std::size_t Bad(const std::vector<Shard*>& shards, bool wantedOnly) const;
  // Reads and hashes `shards` whole, side by side.
  void Verify(const std::vector<Shard*>& shards);
  void Judge(Shard& s, const FileDigests& d);
  // Passes over group `g` until its wanted bad shards are rebuilt; false
  // when its recovery pieces cannot.
  bool RepairGroup(uint32_t g);
  bool Pass(uint32_t g, std::vector<Shard*>& shards, const std::vector<int>& wanted);
  void JudgeChecksumFile();
  void RemakeProtection();
  void RewriteChecksumFile();

  const std::string chosen_;
  const Mode mode_;
  Progress progress_;
  const CancelToken* cancel_;
  // Where what is rebuilt goes: the set's own folder when empty.
  const std::string outputFolder_;
  // A join's rebuilt pieces stay temporary files in its output folder.
  const bool aside_ = mode_ == Mode::RepairData && !outputFolder_.empty();
  std::unique_ptr<SetTransaction> tx_;
  std::map<uint32_t, std::string> asidePaths_;
  SetRecords records_;
  std::optional<SetLayout> layout_;
  std::vector<Shard> data_, recovery_;
  SetStatus st_;
  std::vector<std::string> rebuilt_;
  std::unique_ptr<WorkerPool> pool_;
};

void Engine::Build() {
  st_.HasChecksums = true;
  st_.ChecksumSource = records_.DigestSource;
  st_.HasRecovery = records_.Shared.has_value();
  if (records_.Shared) layout_.emplace(*records_.Shared);
  const auto headerLength = records_.Shared ? static_cast<int64_t>(records_.Shared->EncodedLength()) : 0;
  st_.Data.resize(records_.Data.size());
  st_.Recovery.resize(records_.Recovery.size());
  auto make = [&](const RecordedPiece& r, PieceStatus& p, bool recovery) {
    p.Path = r.Path;
    p.Recovery = recovery;
    p.Number = r.Number;
    p.State = r.Known;
    if (r.Known == PieceState::Damaged) SetWhy(p, r.Why);
    Shard s;
    s.status = &p;
    s.recovery = recovery;
    s.number = r.Number;
    s.expected = r.Digest;
    s.listed = r.Listed;
    if (layout_) {
      p.Group = recovery ? layout_->GroupOfRecovery(r.Number) : layout_->GroupOfData(r.Number - 1);
      s.base = recovery ? headerLength : 0;
      s.length = recovery ? layout_->PieceSize() : static_cast<uint64_t>(r.ExpectedSize);
    } else {
      // The checksum file alone: whole files against their lines.
      s.length = static_cast<uint64_t>(std::max<int64_t>(r.Size, 0));
      s.expected = r.Listed;
    }
    if (r.Known != PieceState::Unchecked) s.state = Shard::State::Bad;
    if (s.state == Shard::State::Unverified && !s.expected) s.state = Shard::State::NoDigest;
    return s;
  };
  data_.reserve(records_.Data.size());
  recovery_.reserve(records_.Recovery.size());
  for (std::size_t i = 0; i < records_.Data.size(); ++i) data_.push_back(make(records_.Data[i], st_.Data[i], false));
  for (std::size_t n = 0; n < records_.Recovery.size(); ++n) {
    recovery_.push_back(make(records_.Recovery[n], st_.Recovery[n], true));
  }
  if (layout_) {
    for (uint32_t g = 0; g < layout_->GroupCount(); ++g) {
      st_.Groups.push_back(GroupStatus{layout_->GroupFirst(g), layout_->GroupData(g), layout_->Parity(), 0});
    }
  }
}

std::vector<Shard*> Engine::GroupShards(uint32_t g) {
  std::vector<Shard*> list;
  for (uint32_t j = 0; j < layout_->GroupData(g); ++j) list.push_back(&data_[layout_->GroupFirst(g) + j]);
  for (uint32_t r = 0; r < layout_->Parity(); ++r) list.push_back(&recovery_[g * layout_->Parity() + r]);
  return list;
}

std::size_t Engine::Bad(const std::vector<Shard*>& shards, bool wantedOnly) const {
  return static_cast<std::size_t>(std::count_if(shards.begin(), shards.end(), [&](const Shard* s) {
    return s->state == Shard::State::Bad && (!wantedOnly || Wanted(*s));
  }));
}

void Engine::Judge(Shard& s, const FileDigests& d) {
  const bool good = d.Length == static_cast<int64_t>(s.length) && s.expected && d.Payload == *s.expected;
  s.state = good ? Shard::State::Good : Shard::State::Bad;
  s.whole = d.Whole;
  if (good) {
    s.status->State = PieceState::Good;
  } else {
    s.status->State = PieceState::Damaged;
    if (d.Length != static_cast<int64_t>(s.length)) {
      SetWhy(*s.status, s.recovery && layout_ ? texts::RecoveryDataSize : texts::WrongSize,
             {std::to_string(d.Length), std::to_string(s.length)});
    } else {
      SetWhy(*s.status, texts::ChecksumMismatch);
    }
  }
}

void Engine::Verify(const std::vector<Shard*>& shards) {
  std::vector<Shard*> todo;
  for (Shard* s : shards)
    if (s->state == Shard::State::Unverified) todo.push_back(s);
  if (todo.empty()) return;
  for (Shard* s : todo) progress_.Expect(s->length);
  std::vector<FileDigests> digests(todo.size());
  for (std::size_t i = 0; i < todo.size(); ++i) {
    pool_->Post([&, i] {
      const Shard& s = *todo[i];
      std::vector<uint8_t> seed;
      if (s.recovery && layout_) seed = RecoveryHeaderBytes(*records_.Shared, s.number);
      digests[i] = HashFile(s.ReadPath(), s.base, s.recovery && layout_ ? &seed : nullptr, progress_);
    });
  }
  RunWatched(*pool_, progress_);
  for (std::size_t i = 0; i < todo.size(); ++i) Judge(*todo[i], digests[i]);
}

bool Engine::Pass(uint32_t g, std::vector<Shard*>& shards, const std::vector<int>& wanted) {
  const auto k = static_cast<int>(layout_->GroupData(g));
  const auto m = static_cast<int>(layout_->Parity());
  GroupCode code(k, m);
  std::vector<bool> usable(shards.size());
  for (std::size_t s = 0; s < shards.size(); ++s) usable[s] = shards[s]->state != Shard::State::Bad;
  if (!wanted.empty() && !code.PlanDecode(usable, wanted)) return false;
  // The sources first (in the order the code takes them), then every other
  // shard not verified yet: each is read once, and hashed.
  std::vector<int> reads = wanted.empty() ? std::vector<int>{} : code.Sources();
  for (int s = 0; s < static_cast<int>(shards.size()); ++s) {
    if (shards[static_cast<std::size_t>(s)]->state == Shard::State::Unverified &&
        std::find(reads.begin(), reads.end(), s) == reads.end()) {
      reads.push_back(s);
    }
  }
  const RecoveryHeader& shared = *records_.Shared;
  std::vector<std::unique_ptr<FileStream>> files;
  std::vector<Sha256> readPayload(reads.size()), readWhole(reads.size());
  std::vector<StripeRead> stripeReads;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    Shard& s = *shards[static_cast<std::size_t>(reads[i])];
    files.push_back(std::make_unique<FileStream>(s.ReadPath(), fmOpenRead | fmShareDenyWrite));
    const bool verify = s.state == Shard::State::Unverified;
    if (verify && s.recovery) {
      const std::vector<uint8_t> seed = RecoveryHeaderBytes(shared, s.number);
      readWhole[i].Update(seed.data(), seed.size());
    }
    stripeReads.push_back(StripeRead{files.back().get(), s.base, s.length, verify ? &readPayload[i] : nullptr,
                                     verify && s.recovery ? &readWhole[i] : nullptr});
  }
  std::vector<AtomicFile*> outputs;
  std::vector<Sha256> outPayload(wanted.size()), outWhole(wanted.size());
  std::vector<StripeWrite> writes;
  // A pass that fails drops what it staged.
  struct Unstage {
    SetTransaction& tx;
    std::vector<AtomicFile*>& outputs;
    bool keep = false;
    ~Unstage() {
      if (!keep)
        for (AtomicFile* f : outputs) tx.Unstage(ExtractFileName(f->Target()));
    }
  } unstage{*tx_, outputs};
  for (std::size_t w = 0; w < wanted.size(); ++w) {
    Shard& s = *shards[static_cast<std::size_t>(wanted[w])];
    outputs.push_back(&tx_->Stage(ExtractFileName(s.status->Path)));
    if (s.recovery) {
      const std::vector<uint8_t> head = RecoveryHeaderBytes(shared, s.number);
      outputs.back()->Stream().WriteBuffer(head.data(), static_cast<int32_t>(head.size()));
      outWhole[w].Update(head.data(), head.size());
    }
    writes.push_back(StripeWrite{&outputs.back()->Stream(), s.length, &outPayload[w], s.recovery ? &outWhole[w] : nullptr});
  }
  progress_.Expect(layout_->PieceSize() * (reads.size() + wanted.size()));
  RunStripes(wanted.empty() ? nullptr : &code, layout_->PieceSize(), stripeReads, writes, *pool_, progress_);

  // The shards read: good or bad now. A source found bad spoils the pass.
  bool sourcesGood = true;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    Shard& s = *shards[static_cast<std::size_t>(reads[i])];
    if (!stripeReads[i].Payload) continue;
    FileDigests d;
    d.Length = static_cast<int64_t>(s.length);
    d.Payload = readPayload[i].Final();
    d.Whole = s.recovery ? readWhole[i].Final() : d.Payload;
    Judge(s, d);
    if (s.state == Shard::State::Bad && i < static_cast<std::size_t>(wanted.empty() ? 0 : k)) sourcesGood = false;
  }
  if (!sourcesGood) return false;  // the outputs are dropped with `unstage`
  // The rebuilt shards are kept only when each matches its digest.
  for (std::size_t w = 0; w < wanted.size(); ++w) {
    Shard& s = *shards[static_cast<std::size_t>(wanted[w])];
    if (!s.expected || outPayload[w].Final() != *s.expected) {
      const std::string& path = outputs[w]->Target();
      throw WordedError(Kind::DamagedData, path, Wording{&texts::RebuiltNotWritten, {path}});
    }
    s.whole = s.recovery ? outWhole[w].Final() : *s.expected;
  }
  unstage.keep = true;
  // Flushed and closed now: a set with many groups keeps few files open.
  SealAll(outputs);
  for (std::size_t w = 0; w < wanted.size(); ++w) {
    Shard& s = *shards[static_cast<std::size_t>(wanted[w])];
    s.state = Shard::State::Good;
    s.status->State = PieceState::Good;
    ClearWhy(*s.status);
    s.staged = outputs[w]->TempPath();
    if (aside_) asidePaths_[s.number] = s.staged;
    rebuilt_.push_back(aside_ ? s.status->Path : outputs[w]->Target());
  }
  return true;
}

bool Engine::RepairGroup(uint32_t g) {
  std::vector<Shard*> shards = GroupShards(g);
  const auto k = static_cast<int>(layout_->GroupData(g));
  for (;;) {
    std::vector<int> wanted;
    bool unverified = false;
    for (int s = 0; s < static_cast<int>(shards.size()); ++s) {
      const Shard& shard = *shards[static_cast<std::size_t>(s)];
      if (shard.state == Shard::State::Bad && (Wanted(shard) || s < k)) wanted.push_back(s);
      if (shard.state == Shard::State::Unverified) unverified = true;
    }
    if (wanted.empty() && !unverified) return true;
    if (wanted.size() > layout_->Parity()) return false;
    // A pass that fails has found another bad piece; one that finds
    // nothing new cannot go on.
    const std::size_t badBefore = Bad(shards, false);
    if (!Pass(g, shards, wanted) && Bad(shards, false) == badBefore) return false;
  }
}

void Engine::JudgeChecksumFile() {
  PieceStatus& c = st_.ChecksumFile;
  c.Path = records_.ChecksumPath.empty() ? records_.Stem + ".sha256" : records_.ChecksumPath;
  if (records_.ChecksumPath.empty()) {
    c.State = PieceState::Missing;
    if (layout_) AddNote(st_, Wording{&texts::NoteChecksumFileMissing, {c.Path}});
    return;
  }
  if (!records_.ChecksumFaults.empty()) {
    c.State = PieceState::Damaged;
    SetWhy(c, records_.ChecksumFaults.front());
    return;
  }
  // Each recovery piece's line against the piece as read or rebuilt (the
  // data pieces' lines agree with the records, which they were checked by).
  const std::string name = ExtractFileName(records_.Stem);
  bool unchecked = false;
  for (const Shard& s : recovery_) {
    if (s.state != Shard::State::Good || !s.whole || !s.listed) {
      unchecked = unchecked || s.state != Shard::State::Bad;
      continue;
    }
    if (*s.whole != *s.listed) {
      c.State = PieceState::Damaged;
      SetWhy(c, texts::ChecksumLineWrong, {name + recovery::RecoverySuffix(s.number)});
      return;
    }
  }
  for (const Shard& s : data_) unchecked = unchecked || s.state == Shard::State::Unverified;
  c.State = unchecked ? PieceState::Unchecked : PieceState::Good;
}

// Every recovery piece lost or damaged beyond its header, every data piece
// sound by the checksum file: the recovery pieces are made again from the
// data pieces (a new identity), with the checksum file that lists them.
void Engine::RemakeProtection() {
  const std::optional<GroupPlan> plan =
      recovery::PlanForRecoveryCount(static_cast<uint32_t>(data_.size()), static_cast<uint32_t>(recovery_.size()));
  if (!plan) return;
  // As a new split does: the recovery pieces of other identities under the
  // set's name go with the commit that puts the new ones in place.
  tx_->RemoveOlderProtection();
  const ProtectOutcome made = Protect(JoinPiecePath(chosen_, 1), std::string(), plan, nullptr, cancel_, tx_.get());
  for (const std::string& path : made.RecoveryPaths) rebuilt_.push_back(path);
  rebuilt_.push_back(made.ChecksumPath);
  st_.HasRecovery = true;
  st_.ChecksumSource = "the recovery pieces";
  st_.Recovery.clear();
  st_.Groups.clear();
  const SetLayout layout(static_cast<uint32_t>(data_.size()), 0, 0, *plan);
  for (uint32_t n = 1; n <= plan->RecoveryCount(); ++n) {
    PieceStatus p;
    p.Path = made.RecoveryPaths[n - 1];
    p.Recovery = true;
    p.Number = n;
    p.Group = layout.GroupOfRecovery(n);
    p.State = PieceState::Good;
    st_.Recovery.push_back(std::move(p));
  }
  for (uint32_t g = 0; g < plan->Groups; ++g) {
    st_.Groups.push_back(GroupStatus{layout.GroupFirst(g), layout.GroupData(g), plan->Parity, 0});
  }
  for (PieceStatus& p : st_.Data) p.Group = layout.GroupOfData(p.Number - 1);
  st_.ChecksumFile.Path = made.ChecksumPath;
  st_.ChecksumFile.State = PieceState::Good;
  ClearWhy(st_.ChecksumFile);
}

void Engine::RewriteChecksumFile() {
  const std::string name = ExtractFileName(records_.Stem);
  std::vector<std::string> dataNames, recoveryNames;
  std::vector<Digest> dataHashes, recoveryHashes;
  for (const Shard& s : data_) {
    dataNames.push_back(name + PieceSuffix(static_cast<int32_t>(s.number)));
    dataHashes.push_back(*s.expected);
  }
  for (const Shard& s : recovery_) {
    recoveryNames.push_back(name + recovery::RecoverySuffix(s.number));
    recoveryHashes.push_back(*s.whole);
  }
  const std::string path = StageChecksumFile(*tx_, ChecksumText(dataNames, dataHashes, recoveryNames, recoveryHashes));
  rebuilt_.push_back(path);
  st_.ChecksumFile.Path = path;
  st_.ChecksumFile.State = PieceState::Good;
  ClearWhy(st_.ChecksumFile);
}

void Engine::Run() {
  records_ = ReadSetRecords(chosen_);
  for (const Wording& note : records_.Notes) AddNote(st_, note);
  if (!records_.HasDigests) return;
  Build();
  if (Rebuilds(mode_)) {
    const std::string folder = outputFolder_.empty() ? ExtractFilePath(records_.Stem) : outputFolder_;
    tx_ = std::make_unique<SetTransaction>(folder, ExtractFileName(records_.Stem));
  }
  uint64_t bytes = 0;
  for (const auto* list : {&data_, &recovery_})
    for (const Shard& s : *list) bytes += s.length;
  pool_ = std::make_unique<WorkerPool>(HashThreads(bytes));
  try {
    if (!layout_) {
      // The checksum file alone checks; it cannot rebuild.
      std::vector<Shard*> all;
      for (Shard& s : data_) all.push_back(&s);
      if (ReadsRecovery(mode_))
        for (Shard& s : recovery_) all.push_back(&s);
      Verify(all);
    } else {
      // Groups with pieces known to be bad are read in rebuilding passes;
      // the others are read whole first, side by side.
      std::vector<Shard*> first;
      std::vector<uint32_t> rebuild;
      for (uint32_t g = 0; g < layout_->GroupCount(); ++g) {
        std::vector<Shard*> shards = GroupShards(g);
        if (Rebuilds(mode_) && Bad(shards, true) > 0) {
          rebuild.push_back(g);
          continue;
        }
        for (Shard* s : shards)
          if (!s->recovery || ReadsRecovery(mode_)) first.push_back(s);
      }
      Verify(first);
      // Groups with damage found: their recovery pieces are read too, so
      // that what can be rebuilt is known.
      std::vector<Shard*> more;
      for (uint32_t g = 0; g < layout_->GroupCount(); ++g) {
        std::vector<Shard*> shards = GroupShards(g);
        if (std::find(rebuild.begin(), rebuild.end(), g) != rebuild.end() || Bad(shards, true) == 0) continue;
        if (Rebuilds(mode_)) {
          rebuild.push_back(g);
        } else {
          for (Shard* s : shards) more.push_back(s);
        }
      }
      Verify(more);
      // Nothing is rebuilt when some group is beyond its recovery pieces.
      bool hopeless = false;
      for (uint32_t g : rebuild) hopeless = hopeless || Bad(GroupShards(g), false) > layout_->Parity();
      std::sort(rebuild.begin(), rebuild.end());
      for (uint32_t g : rebuild) {
        if (hopeless || !RepairGroup(g)) {
          hopeless = true;
          Verify(GroupShards(g));  // every bad piece named
        }
      }
    }
    JudgeChecksumFile();
    if (mode_ == Mode::RepairAll) {
      const bool dataGood = std::all_of(data_.begin(), data_.end(), [](const Shard& s) { return s.state == Shard::State::Good; });
      const bool recoveryGood =
          std::all_of(recovery_.begin(), recovery_.end(), [](const Shard& s) { return s.state == Shard::State::Good; });
      const bool noneLeft =
          std::none_of(recovery_.begin(), recovery_.end(), [](const Shard& s) { return s.state == Shard::State::Good; });
      // Recovery pieces whose records disagree are not remade: which set
      // they hold is unknown, and new ones beside them would leave pieces
      // of two identities. Nor are they when the checksum file skips a
      // number: how many the set had is then unknown, and a guess could
      // make files the set never had.
      const bool everyOneListed = std::all_of(records_.Recovery.begin(), records_.Recovery.end(),
                                              [](const RecordedPiece& p) { return p.Listed.has_value(); });
      if (!layout_ && !records_.RecordsDisagree && dataGood && !recovery_.empty() && noneLeft && everyOneListed) {
        RemakeProtection();
      } else if (layout_ && dataGood && recoveryGood && st_.ChecksumFile.State != PieceState::Good) {
        RewriteChecksumFile();
      }
    }
    if (tx_ && !tx_->Empty() && !aside_) {
      progress_.Watch();  // the last moment: after this what was rebuilt is in place
      tx_->Commit();
    }
  } catch (const OperationCancelled&) {
    throw;
  } catch (...) {
    detail::RethrowAsPieceSetError(records_.Stem);
  }
  for (GroupStatus& g : st_.Groups) g.Bad = 0;
  for (const auto* list : {&st_.Data, &st_.Recovery})
    for (const PieceStatus& p : *list)
      if ((p.State == PieceState::Missing || p.State == PieceState::Damaged) && p.Group < st_.Groups.size()) {
        ++st_.Groups[p.Group].Bad;
      }
}

}  // namespace

}  // namespace protection

using namespace protection;

SetStatus CheckSetIntegrity(const std::string& firstPiecePath, ProgressSink* progress, const CancelToken* cancel) {
  Engine engine(firstPiecePath, Mode::CheckAll, progress, cancel);
  engine.Run();
  return std::move(engine.Status());
}

RepairOutcome RepairPieceSet(const std::string& firstPiecePath, ProgressSink* progress, Translator translate,
                             const CancelToken* cancel) {
  RepairRequest request;
  request.FirstPiecePath = firstPiecePath;
  request.Progress = progress;
  request.Translate = translate;
  request.Cancel = cancel;
  return RepairPieceSet(request);
}

RepairOutcome RepairPieceSet(const RepairRequest& request) {
  const std::string& firstPiecePath = request.FirstPiecePath;
  const Translator translate = request.Translate;
  std::string folder = request.OutputFolder;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  SettleSet(firstPiecePath);
  if (!folder.empty()) SweepBeside(folder + ExtractFileName(StemOf(firstPiecePath)));
  Engine engine(firstPiecePath, Mode::RepairAll, request.Progress, request.Cancel, folder);
  engine.Run();
  const SetStatus& st = engine.Status();
  std::string notes;
  for (const Wording& n : st.NoteWords) {
    notes += '\r';  // step by step: GCC 12 warns (-Wrestrict, a false report) on the concatenation
    notes += n.In(translate);
  }
  if (!st.HasChecksums) {
    throw PieceSetError(Kind::Refused, firstPiecePath,
                        Wording{&texts::NothingToCheck, {firstPiecePath}}.In(translate) + notes);
  }
  if (!st.BadPieces().empty() && engine.Rebuilt().empty()) {
    // Without recovery pieces to use, the notes say why the ones present
    // were not (another set's, or records that disagree).
    throw PieceSetError(st.HasRecovery || !st.Recovery.empty() ? Kind::DamagedData : Kind::Refused,
                        st.BadPieces().front()->Path,
                        translate(texts::CannotRepair) + "\r" + DescribeBadPieces(st, translate) + "\r" +
                            DescribeShortfall(st, translate) + (st.HasRecovery ? std::string() : notes));
  }
  return RepairOutcome{std::move(engine.Rebuilt()), std::move(engine.Status())};
}

JoinCheckOutcome CheckBeforeJoin(const std::string& firstPiecePath, const JoinCheck& check) {
  JoinCheckOutcome out;
  std::string folder = check.OutputFolder;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  Engine engine(firstPiecePath, check.Rebuild ? Mode::RepairData : Mode::CheckData, check.Progress, check.Cancel,
                folder);
  engine.Run();
  const SetStatus& st = engine.Status();
  for (const Wording& n : st.NoteWords) out.Notes.push_back(n.In(check.Translate));
  out.Rebuilt = std::move(engine.Rebuilt());
  out.Aside = engine.Aside();
  if (!st.HasChecksums) return out;
  if (st.DataGood()) {
    out.Checked = std::all_of(st.Data.begin(), st.Data.end(),
                              [](const PieceStatus& p) { return p.State == PieceState::Good; });
    return out;
  }
  const Translator t = check.Translate;
  const bool rebuildable = st.CanRepair();
  const std::string heading = t(check.Rebuild || !rebuildable ? texts::CannotRebuild : texts::SetIsDamaged);
  const std::string tail = !check.Rebuild && rebuildable ? t(texts::RepairFirst) : DescribeShortfall(st, t);
  out.Detail = t(texts::BadPiecesHeading) + "\r" + DescribeBadPieces(st, t) + "\r" + tail;
  const bool missing = std::any_of(st.Data.begin(), st.Data.end(),
                                   [](const PieceStatus& p) { return p.State == PieceState::Missing; });
  if (missing) {
    out.Result = JoinPieceMissing;
    return out;
  }
  throw PieceSetError(Kind::DamagedData, st.BadPieces().front()->Path,
                      heading + "\r" + DescribeBadPieces(st, t) + "\r" + tail);
}

}  // namespace partexa
