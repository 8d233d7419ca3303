#include "recovery_commands.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "common.h"
#include "output.h"
#include "partexa/pieceset/staging.h"
#include "partexa/platform/file.h"

namespace partexa::cli {

namespace {

void Error(const std::string& message) { PrintError(message); }

class Bar : public ProgressSink {
 public:
  Bar(const char* label, bool quiet) : label_(label), on_(!quiet && ::isatty(STDERR_FILENO)) {}
  ~Bar() override { Finish(); }
  void SetPosition(int percent) override {
    percent_ = percent;
    Show();
  }
  void Show() override {
    if (!on_) return;
    constexpr int kWidth = 40;
    const int p = percent_ < 0 ? 0 : percent_ > 100 ? 100 : percent_;
    std::fprintf(stderr, "\r%s [%s%s] %3d%%", label_, std::string(static_cast<std::size_t>(p * kWidth / 100), '#').c_str(),
                 std::string(static_cast<std::size_t>(kWidth - p * kWidth / 100), ' ').c_str(), p);
    std::fflush(stderr);
    drawn_ = true;
  }
  void Finish() {
    if (drawn_) std::fputc('\n', stderr);
    drawn_ = false;
  }
  ProgressSink* Sink() { return on_ ? this : nullptr; }

 private:
  const char* label_;
  bool on_;
  bool drawn_ = false;
  int percent_ = 0;
};

std::string Guarantee(uint32_t groups, uint32_t parity, uint32_t largest) {
  if (groups <= 1) {
    return "any " + std::to_string(parity) + " missing or damaged pieces (data or recovery) can be rebuilt";
  }
  return "in " + std::to_string(groups) + " groups of up to " + std::to_string(largest) +
         " data pieces; any " + std::to_string(parity) +
         " missing or damaged pieces of each group (data or recovery) can be rebuilt";
}

void PrintNotes(const SetStatus& st) {
  for (const std::string& note : st.Notes) std::fprintf(stderr, "partexa-cli: note: %s\n", note.c_str());
}

}  // namespace

int ProtectAfterSplit(const Invocation& inv, SetProtector& protector, const std::string& firstPiece, bool recovery,
                      ProtectOutcome& out) {
  Bar bar(recovery ? "recovery" : "checksums", Quiet(inv) || Json(inv));
  try {
    out = protector.Finish(firstPiece, bar.Sink());
    bar.Finish();
    return 0;
  } catch (const PieceSetError& e) {
    bar.Finish();
    return Fail(inv, 1, std::string(e.what()) + "\rThe pieces were written; the checksums and recovery pieces were not.");
  }
}

void PrintProtection(const ProtectOutcome& out) {
  std::printf("Checksums: %s\n", ExtractFileName(out.ChecksumPath).c_str());
  if (!out.RecoveryPaths.empty()) {
    std::printf("Recovery pieces: %s to %s (%zu), %s\n", ExtractFileName(out.RecoveryPaths.front()).c_str(),
                ExtractFileName(out.RecoveryPaths.back()).c_str(), out.RecoveryPaths.size(),
                Guarantee(out.GroupCount, out.ParityPerGroup, out.DataPerGroup).c_str());
  }
}

int CheckPiecesForTest(const Invocation& inv, bool& verified) {
  const std::string& firstPiece = inv.operand;
  const bool quiet = Quiet(inv) || Json(inv);
  verified = false;
  Bar bar("checking", quiet);
  SetStatus st;
  try {
    st = CheckSetIntegrity(firstPiece, bar.Sink());
  } catch (const PieceSetError& e) {
    bar.Finish();
    return Fail(inv, 1, e.what());
  }
  bar.Finish();
  PrintNotes(st);
  if (!st.HasChecksums) return -1;
  const auto bad = st.BadPieces();
  if (bad.empty()) {
    verified = true;
    if (!quiet) {
      std::printf("%s: every piece matches its checksum (%zu data pieces%s, checked against %s)\n", firstPiece.c_str(),
                st.Data.size(),
                st.Recovery.empty() ? "" : (", " + std::to_string(st.Recovery.size()) + " recovery pieces").c_str(),
                st.ChecksumSource.c_str());
    }
    for (const PieceStatus& p : st.Data) {
      if (p.State == PieceState::Unchecked) {
        if (!quiet) std::printf("%s: no checksum recorded for this piece\n", p.Path.c_str());
        verified = false;
      }
    }
    return -1;
  }
  std::string message = "bad pieces:\r" + DescribeBadPieces(st) + "\r";
  if (st.CanRepair()) {
    message += "The recovery pieces can rebuild them: run 'partexa-cli repair " + firstPiece + "'.";
  } else {
    message += "The recovery pieces cannot rebuild them: " + DescribeShortfall(st) + ".";
  }
  const bool missing = std::any_of(st.Data.begin(), st.Data.end(),
                                   [](const PieceStatus& p) { return p.State == PieceState::Missing; });
  return Fail(inv, missing ? JoinPieceMissing : 1, message);
}

std::string SoundSetLine(const std::string& firstPiece, bool verified) {
  if (verified) return firstPiece + ": the set is complete and sound";
  PieceSetDescription d;
  bool checked = false;
  try {
    checked = DescribePieceSet(firstPiece, d) == JoinOk && d.Container && d.Container->IsContainer;
  } catch (const PieceSetError&) {
  }
  if (checked) return firstPiece + ": the set is complete and sound (every block matches its checksum)";
  return firstPiece + ": the set is complete, but its content cannot be verified: a raw or stored set carries no "
                      "checksums (split with --checksums or --recovery to add them)";
}

void PrintRebuilt(const std::vector<std::string>& rebuilt) {
  for (const std::string& p : rebuilt) std::printf("Rebuilt from the recovery pieces: %s\n", p.c_str());
}

int RunRepair(const Invocation& inv) {
  const std::string& firstPiece = inv.operand;
  Bar bar("repairing", inv.options.Has("quiet"));
  try {
    const RepairOutcome out = RepairPieceSet(firstPiece, bar.Sink());
    bar.Finish();
    PrintNotes(out.After);
    for (const std::string& p : out.Rebuilt) std::printf("rebuilt: %s\n", p.c_str());
    if (!out.After.AllGood()) {
      Error("after the repair these pieces are still bad:\r" + DescribeBadPieces(out.After));
      return 1;
    }
    std::printf("%s: %s every piece matches its checksum\n", firstPiece.c_str(),
                out.Rebuilt.empty() ? "nothing to repair:" : "repaired;");
    return 0;
  } catch (const PieceSetError& e) {
    bar.Finish();
    Error(e.what());
    return 1;
  }
}

void PrintProtectionInfo(const std::string& firstPiece) {
  ProtectionSummary s;
  try {
    s = SummarizeProtection(firstPiece);
  } catch (const PieceSetError&) {
    return;
  }
  std::printf("Checksums:   %s\n", s.ChecksumPath.empty() ? "none" : s.ChecksumPath.c_str());
  if (s.RecoveryCount == 0) {
    std::printf("Recovery:    none\n");
    return;
  }
  std::printf("Recovery:    %u pieces (%u present), %s\n", s.RecoveryCount, s.RecoveryFound,
              Guarantee(s.GroupCount, s.ParityPerGroup, s.LargestGroup).c_str());
}

}  // namespace partexa::cli
