/*
 * Turns the results of the library's checksum and recovery calls into exit statuses, translated
 * lines and JSON. Each long pass runs under a Bar, which is finished on success and on failure
 * before results or errors are printed. In those passes a PieceSetError ends in Fail, while the
 * helpers that only inform fall back to a weaker answer or print nothing. After a split, the
 * checksum and recovery files are made first and committed last, together with the pieces. A
 * repair is judged by the status of the set after it, not by the call having returned.
 */
#include "recovery_commands.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "common.h"
#include "i18n.h"
#include "interrupt.h"
#include "json.h"
#include "output.h"
#include "progress.h"
#include "partexa/pieceset/staging.h"
#include "partexa/platform/file.h"

namespace partexa::cli {

namespace {

// `format` (translated) with its arguments filled in.
std::string Formatted(const char* format, std::va_list args) {
  // The measuring call uses up `args`, so the writing call needs a copy taken before it.
  std::va_list again;
  va_copy(again, args);
  // With no buffer vsnprintf only gives the length, without the terminator: "note: %s" with "abc"
  // gives 9.
  const int n = std::vsnprintf(nullptr, 0, format, args);
  std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  // The extra byte is for the terminator, which lands on the string's own final null. An error or
  // an empty text (n <= 0) gives an empty string.
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, again);
  va_end(again);
  return out;
}

// A message of this file in the user's language, its %s, %u and %zu filled in.
[[gnu::format(printf, 1, 2)]] std::string Say(const char* english, ...) {
  std::va_list args;
  va_start(args, english);
  // The translation is itself the format, so it must take the same arguments as the English text;
  // the compiler checks only the English one.
  std::string out = Formatted(Translate(english), args);
  va_end(args);
  return out;
}

// The progress line of a pass over the set's pieces; nothing is drawn when
// quiet or when standard error is no terminal.
class Bar : public TerminalProgress {
 public:
  Bar(const char* label, bool quiet) : TerminalProgress(std::vector<std::string>{label}, {0}), quiet_(quiet) {}
  // A null sink keeps a quiet pass from reporting progress. Finish is called on the bar in that
  // case too.
  ProgressSink* Sink() { return quiet_ ? nullptr : TerminalProgress::Sink(); }

 private:
  bool quiet_;
};

// The same for a message that counts `n` of something (ngettext).
[[gnu::format(printf, 2, 4)]] std::string SayCounted(const char* singular, const char* plural, unsigned long n, ...) {
  std::va_list args;
  // `n` is the last named parameter and only picks the plural form. A caller that wants the number
  // shown passes it again among the arguments.
  va_start(args, n);
  std::string out = Formatted(TranslatePlural(singular, plural, n), args);
  va_end(args);
  return out;
}

// The promise the recovery pieces make, put after a piece count or name. The plural follows
// `parity`, not `groups`: 3 groups, parity 2 and largest 10 give "in 3 groups of up to 10 data
// pieces; any 2 missing or damaged pieces of each group...". With a single group the groups go
// unmentioned.
std::string Guarantee(uint32_t groups, uint32_t parity, uint32_t largest) {
  if (groups <= 1) {
    return SayCounted("any %u missing or damaged piece (data or recovery) can be rebuilt",
                      "any %u missing or damaged pieces (data or recovery) can be rebuilt", parity, parity);
  }
  return SayCounted("in %u groups of up to %u data pieces; any %u missing or damaged piece of each group (data or "
                    "recovery) can be rebuilt",
                    "in %u groups of up to %u data pieces; any %u missing or damaged pieces of each group (data or "
                    "recovery) can be rebuilt",
                    parity, groups, largest, parity);
}

// Takes NoteWords, which can be put into the user's language; the JSON of a repair takes the
// strings in Notes instead.
void PrintNotes(const SetStatus& st) {
  for (const Wording& note : st.NoteWords) PrintNote(note.In(Tr));
}

// JsonArray takes items that are already JSON, so each string is encoded first. The result goes in
// with Raw, as Add would be for a plain value.
std::string JsonStrings(const std::vector<std::string>& items) {
  std::vector<std::string> encoded;
  encoded.reserve(items.size());
  for (const std::string& s : items) encoded.push_back(JsonString(s));
  return JsonArray(encoded);
}

// The bad pieces of a status, for --json: path, state and reason.
std::string JsonBadPieces(const SetStatus& st) {
  std::vector<std::string> items;
  for (const PieceStatus* p : st.BadPieces()) {
    JsonObject o;
    o.Add("path", p->Path).Add("recovery", p->Recovery);
    // Any state other than Missing is reported as damaged, so a new kind of bad piece needs its
    // own case here.
    o.Add("state", p->State == PieceState::Missing ? "missing" : "damaged");
    // "why" is left out when there is no reason, so it is an optional key for readers.
    if (!p->Why.empty()) o.Add("why", p->Why);
    items.push_back(o.Text());
  }
  return JsonArray(items);
}

}  // namespace

// Records that cannot be read count as no checksums: a PieceSetError gives false and does not
// reach the caller.
bool HasChecksums(const std::string& firstPiece) {
  try {
    return ReadSetRecords(firstPiece).HasDigests;
  } catch (const PieceSetError&) {
    return false;
  }
}

// The note is an argument and not the format, so a % in it is printed as it stands.
void PrintNote(const std::string& note) { PrintError(Say("note: %s", note.c_str())); }

int ProtectAfterSplit(const Invocation& inv, SetProtector& protector, const std::string& firstPiece, bool recovery,
                      SetTransaction& pieces, ProtectOutcome& out) {
  // Finish is wrapped so that it runs inside the other overload's try block and gets its sink.
  // Capturing by reference is sound because the call is over before this returns.
  return ProtectAfterSplit(inv, recovery, pieces, out, [&](ProgressSink* progress) {
    return protector.Finish(firstPiece, progress, &CommandCancel(), &pieces);
  });
}

// The order matters: make the files, finish the bar, look for a cancel, and only then commit.
// `out` is filled before Commit, so it may hold names even when Commit fails; use it only after a
// 0.
int ProtectAfterSplit(const Invocation& inv, bool recovery, SetTransaction& pieces, ProtectOutcome& out,
                      const std::function<ProtectOutcome(ProgressSink*)>& protect) {
  Bar bar(recovery ? "recovery" : "checksums", Quiet(inv) || Json(inv));
  try {
    out = protect(bar.Sink());
    bar.Finish();
    CheckCancel(&CommandCancel());  // the last moment: after this the set is made
    pieces.Commit();
    return 0;
  } catch (const PieceSetError& e) {
    // If the error came from Commit, Finish has already run once, so it must bear a second call.
    bar.Finish();
    // Nothing took its name: an older set of this name is as it was.
    return Fail(inv, 1, TrError(e));
  }
}

void PrintProtection(const ProtectOutcome& out) {
  std::printf("%s\n", Say("Checksums: %s", ExtractFileName(out.ChecksumPath).c_str()).c_str());
  const std::string guarantee = Guarantee(out.GroupCount, out.ParityPerGroup, out.DataPerGroup);
  if (out.RecoveryPaths.size() == 1) {
    std::printf("%s\n",
                Say("Recovery piece: %s, %s", ExtractFileName(out.RecoveryPaths.front()).c_str(), guarantee.c_str())
                    .c_str());
  } else if (!out.RecoveryPaths.empty()) {
    // Several pieces are shown as the first and last names with the count, so this relies on the
    // order of RecoveryPaths.
    std::printf("%s\n", Say("Recovery pieces: %s to %s (%zu), %s", ExtractFileName(out.RecoveryPaths.front()).c_str(),
                            ExtractFileName(out.RecoveryPaths.back()).c_str(), out.RecoveryPaths.size(),
                            guarantee.c_str())
                            .c_str());
  }
}

int CheckPiecesForTest(const Invocation& inv, bool& verified) {
  const std::string& firstPiece = inv.operand;
  const bool quiet = Quiet(inv) || Json(inv);
  // Cleared first, so that each early return leaves it false.
  verified = false;
  Bar bar("checking", quiet);
  SetStatus st;
  try {
    st = CheckSetIntegrity(firstPiece, bar.Sink(), &CommandCancel());
  } catch (const PieceSetError& e) {
    bar.Finish();
    return Fail(inv, 1, TrError(e));
  }
  bar.Finish();
  PrintNotes(st);
  // Without checksums the classic checks must decide; `verified` stays false, which sets this -1
  // apart from that of a set that matched.
  if (!st.HasChecksums) return -1;
  const auto bad = st.BadPieces();
  if (bad.empty()) {
    verified = true;
    if (!quiet) {
      std::string pieces = SayCounted("%zu data piece", "%zu data pieces", st.Data.size(), st.Data.size());
      if (!st.Recovery.empty()) {
        pieces += ", " + SayCounted("%zu recovery piece", "%zu recovery pieces", st.Recovery.size(),
                                    st.Recovery.size());
      }
      std::printf("%s\n", Say("%s: every piece matches its checksum (%s, checked against %s)", firstPiece.c_str(),
                              pieces.c_str(), Translate(st.ChecksumSource.c_str()))
                              .c_str());
    }
    // A piece without a recorded checksum is not among the bad ones, so it has to be looked for
    // here. One such data piece is enough to withdraw `verified`, and SoundSetLine then has to
    // find other grounds.
    for (const PieceStatus& p : st.Data) {
      if (p.State == PieceState::Unchecked) {
        if (!quiet) std::printf("%s\n", Say("%s: no checksum recorded for this piece", p.Path.c_str()).c_str());
        verified = false;
      }
    }
    return -1;
  }
  // "\r" separates the lines inside a message.
  std::string message = std::string(Translate("bad pieces:")) + "\r" + DescribeBadPieces(st, Tr) + "\r";
  if (st.CanRepair()) {
    message += Say("The recovery pieces can rebuild them: run 'partexa-cli repair %s'.", firstPiece.c_str());
  } else {
    message += Say("The recovery pieces cannot rebuild them: %s.", DescribeShortfall(st, Tr).c_str());
  }
  // Only data pieces count here: a set that lacks just a recovery piece ends with 1, not
  // JoinPieceMissing.
  const bool missing = std::any_of(st.Data.begin(), st.Data.end(),
                                   [](const PieceStatus& p) { return p.State == PieceState::Missing; });
  return Fail(inv, missing ? JoinPieceMissing : 1, message);
}

// Picks the strongest claim that holds: checksums verified, then a container whose blocks carry
// checksums, then merely complete.
std::string SoundSetLine(const std::string& firstPiece, bool verified) {
  if (verified) return Say("%s: the set is complete and sound", firstPiece.c_str());
  PieceSetDescription d;
  bool checked = false;
  try {
    // Container may be empty, so it is tested before its flag is read. A PieceSetError leaves
    // `checked` false and leads to the weakest claim.
    checked = DescribePieceSet(firstPiece, d) == JoinOk && d.Container && d.Container->IsContainer;
  } catch (const PieceSetError&) {
  }
  if (checked) return Say("%s: the set is complete and sound (every block matches its checksum)", firstPiece.c_str());
  return Say("%s: the set is complete, but its content cannot be verified: a raw or stored set carries no "
             "checksums (split with --checksums or --recovery to add them)",
             firstPiece.c_str());
}

// The caller picks the stream because `join` may be sending the rebuilt file itself to standard
// output.
void PrintRebuilt(const std::vector<std::string>& rebuilt, std::FILE* to) {
  for (const std::string& p : rebuilt) {
    std::fprintf(to, "%s\n", Say("Rebuilt from the recovery pieces: %s", p.c_str()).c_str());
  }
}

int RunRepair(const Invocation& inv) {
  const std::string& firstPiece = inv.operand;
  RepairRequest request;
  request.FirstPiecePath = firstPiece;
  if (const std::optional<std::string> folder = inv.options.Value("output-dir")) {
    // Checked before the repair starts, so a wrong folder stops the command with nothing rebuilt.
    if (!IsFolder(*folder)) {
      return Fail(inv, kExitFailure, FillText(Translate("%s: no such folder (--output-dir)"), {*folder}));
    }
    request.OutputFolder = *folder;
  }
  Bar bar("repairing", Quiet(inv) || Json(inv));
  request.Progress = bar.Sink();
  request.Translate = Tr;
  request.Cancel = &CommandCancel();
  try {
    const RepairOutcome out = RepairPieceSet(request);
    bar.Finish();
    PrintNotes(out.After);
    // The repair can return normally and still leave bad pieces. That is a failure, but the pieces
    // it did rebuild are reported as well: as lines here, or with --json in `extra`.
    if (!out.After.AllGood()) {
      JsonObject extra;
      extra.Raw("rebuilt", JsonStrings(out.Rebuilt)).Raw("bad_pieces", JsonBadPieces(out.After));
      if (!Json(inv)) {
        for (const std::string& p : out.Rebuilt) std::printf("%s\n", Say("rebuilt: %s", p.c_str()).c_str());
      }
      return Fail(inv, 1,
                  std::string(Translate("after the repair these pieces are still bad:")) + "\r" +
                      DescribeBadPieces(out.After, Tr),
                  extra);
    }
    // Asked before Quiet, so --json with --quiet still prints its object.
    if (Json(inv)) {
      JsonObject json = JsonHead(inv);
      json.Add("first_piece", firstPiece);
      json.Raw("rebuilt", JsonStrings(out.Rebuilt));
      json.Add("data_pieces", static_cast<int64_t>(out.After.Data.size()));
      json.Add("recovery_pieces", static_cast<int64_t>(out.After.Recovery.size()));
      json.Add("checked_against", out.After.ChecksumSource);
      json.Raw("notes", JsonStrings(out.After.Notes));
      PrintJson(json);
      return 0;
    }
    if (Quiet(inv)) return 0;
    for (const std::string& p : out.Rebuilt) std::printf("%s\n", Say("rebuilt: %s", p.c_str()).c_str());
    // Both Say results live until printf returns, so the chosen pointer stays valid. An empty
    // Rebuilt with a good status means there was nothing to do.
    std::printf("%s\n", out.Rebuilt.empty()
                            ? Say("%s: nothing to repair: every piece matches its checksum", firstPiece.c_str()).c_str()
                            : Say("%s: repaired; every piece matches its checksum", firstPiece.c_str()).c_str());
    return 0;
  } catch (const PieceSetError& e) {
    bar.Finish();
    return Fail(inv, 1, TrError(e));
  }
}

void PrintProtectionInfo(const std::string& firstPiece) {
  ProtectionSummary s;
  try {
    s = SummarizeProtection(firstPiece);
  } catch (const PieceSetError&) {
    // The section is simply left out when the summary cannot be made; `info` gets no error from
    // here.
    return;
  }
  std::printf("%s\n", Say("Checksums:   %s", s.ChecksumPath.empty() ? Translate("none") : s.ChecksumPath.c_str()).c_str());
  if (s.RecoveryCount == 0) {
    std::printf("%s\n", Say("Recovery:    %s", Translate("none")).c_str());
    return;
  }
  // The plural follows the full count, with those found in brackets: 4 and 3 give "4 pieces (3
  // present)". The guarantee is worked out from the set's parity and is not lowered for absent
  // recovery pieces.
  std::printf("%s\n", SayCounted("Recovery:    %u piece (%u present), %s", "Recovery:    %u pieces (%u present), %s",
                                 s.RecoveryCount, s.RecoveryCount, s.RecoveryFound,
                                 Guarantee(s.GroupCount, s.ParityPerGroup, s.LargestGroup).c_str())
                          .c_str());
}

}  // namespace partexa::cli
