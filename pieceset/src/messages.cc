/*
 * Turns the results and failures of splitting and joining into text in the language a Translator
 * selects. A Translator maps a Text to a pattern, FillText or Wording::In puts values into its %s
 * places, and the reports and error functions build on these. A WordedError keeps its words as a
 * function, so the language can be chosen long after the throw, while what() already holds the
 * English. ExceptionText takes the widest range of exceptions: piece-set errors first, then file
 * errors, then those of the layers beneath, with what() as the last resort.
 */
#include "partexa/pieceset/messages.h"

#include <array>

#include "partexa/container/base_stream.h"
#include "partexa/crypto/cipher.h"
#include "partexa/crypto/protection.h"
#include "partexa/pieceset/set_header.h"
#include "partexa/platform/file.h"
#include "partexa/platform/stream.h"

namespace partexa {

namespace {

// The array deduces its length from the list, so an entry is added without touching a count. Its
// elements are copies: code that needs a text's identity, such as kFileActions, points at the
// constants in texts instead.
constexpr std::array kAllTexts = {
    texts::FileTooSmall,       texts::BlockTooLarge,     texts::NotPieceSet,      texts::PieceMissing,
    texts::PasswordCancelled,  texts::WrongPassword,     texts::IllegalSize,      texts::SplitDone,
    texts::JoinDone,           texts::ReportFile,        texts::SplitSize,        texts::PieceCount,
    texts::SplitCompressedYes, texts::SplitCompressedNo, texts::SplitPackedSize,  texts::SplitPasswordYes,
    texts::SplitPasswordNo,    texts::PiecesHeading,     texts::SplitPieceLine,   texts::JoinOriginalSize,
    texts::JoinPackedSize,     texts::JoinCompressedYes, texts::JoinCompressedNo, texts::JoinPasswordYes,
    texts::JoinPasswordNo,     texts::JoinPieceLine,     texts::StoredNotCompressed,
    texts::ReportFileStreamed, texts::ProofPieces, texts::ProofPiecesBlocks, texts::ProofPiecesBlocksSource,
    texts::RebuiltFileNotSource,
    // Checks and repairs.
    texts::BadPiecesHeading, texts::PieceMissingLine, texts::PieceDamagedLine, texts::MoreBadPiecesLine, texts::WrongSize,
    texts::ChecksumMismatch, texts::NotRecoveryPiece, texts::HoldsOtherRecoveryPiece, texts::OtherSetsRecoveryPiece,
    texts::RecoveryDataSize, texts::NotThisSetsRecoveryPiece, texts::NoRecoveryPieces, texts::NoRecoveryPieceLeft,
    texts::GroupShortfall, texts::SetShortfall, texts::CannotRepair, texts::CannotRebuild, texts::HeaderNoSignature,
    texts::HeaderOtherVersion, texts::HeaderWrongLength, texts::HeaderChecksum, texts::HeaderTooShort,
    texts::HeaderFields, texts::HeaderChanged, texts::HeaderUnreadable,
    // Records that disagree, the checksum file, damage a join does not rebuild.
    texts::NotThisPiecesHeader, texts::NoteRecordsDisagree, texts::NoteChecksumFileMissing,
    texts::ChecksumLineWrong, texts::ChecksumLineMissing, texts::ChecksumLineStranger, texts::SetIsDamaged,
    texts::RepairFirst,
    // Repair failures, notes, refusals of recovery pieces.
    texts::RebuiltNotWritten, texts::NothingToCheck, texts::NoteOtherSetsRecoveryPiece,
    texts::TooManyRecoveryPieces, texts::TooManyRecoveryPiecesInAll,
    texts::RecoverySetTooLarge, texts::RecoverySplitTooLarge, texts::RecoveryPieceTooLarge,
    // Files the system refused, and failures of the operations.
    texts::FileCannotOpen, texts::FileCannotCreate, texts::FileCannotExamine, texts::FileCannotSetSize,
    texts::FileReadFailed, texts::FileWriteFailed, texts::FileSeekFailed, texts::FileCannotFlush,
    texts::FileCloseFailed, texts::FileCannotFlushFolder, texts::FileCannotRenameTo, texts::FileCannotGiveName,
    texts::FileCannotCreateTempFolder,
    texts::FileCannotCreateUnique, texts::NotRegularFile, texts::AmbiguousName, texts::FileChangedWhileRead,
    texts::HeaderPasswordWithoutContainer, texts::HeaderSizesDisagree, texts::PieceTruncated, texts::PieceTooLong,
    texts::PieceAboveLargestBlock, texts::SetIncomplete, texts::SetDamaged, texts::PieceChangedWhileJoined,
    texts::SetChangedWhileJoined, texts::NoNameForRebuiltFile, texts::RebuiltFileExists,
    texts::PieceChangedWhileRepaired, texts::PieceChangedWhileRead, texts::PiecesWrittenNotFound,
    texts::SetBeingChanged, texts::SetLeftHalfChanged, texts::ChangeRecordUnreadable,
    texts::FileChangedWhileCut, texts::PackedFileVanished, texts::BlockOf, texts::BlockInPiece,
    texts::BlockInPieces, texts::BlockEndsInside, texts::BlockDamaged, texts::BlockDataMissing,
    texts::ContainerHeaderDamaged, texts::ProtectedNotEncrypted, texts::NotAContainer, texts::UnexpectedProtection,
    texts::NoPasswordGiven, texts::CannotUnpack, texts::PackingFailed, texts::ContainerTableDamaged,
    texts::ContainerDataDamaged, texts::ContainerIoFailed, texts::ContainerRefused, texts::CipherFailed,
    texts::ProtectionFailed, texts::StreamEndedEarly, texts::StreamNotWritten, texts::StreamOutOfRange,
    texts::FileCannotDrawRandom,
    // Requests refused.
    texts::PasswordNotUtf8, texts::PasswordOutsideCodePage, texts::PasswordTooLong, texts::BlockBelowHeader,
    texts::BlockBelowExtendedHeader, texts::TooManyPieces, texts::PiecesAtMost, texts::PiecesNotEven, texts::SetNameNotAName, texts::StreamPieceCount,
    // Files that are not a set's first piece, and damaged headers.
    texts::NotSetTooShort, texts::NotSetNoSignature, texts::NotSetNoPieces, texts::LaterPiece,
    texts::RecoveryPieceGiven, texts::StalePiece, texts::FirstPieceMissing, texts::HeaderCutShort,
    texts::HeaderSegmentCount, texts::HeaderChecksumMismatch, texts::HeaderVersion, texts::HeaderReserved,
    texts::HeaderSizeRange, texts::HeaderImpossibleSizes, texts::HeaderPieceCount, texts::HeaderFlags,
    texts::HeaderSegmentSizes, texts::HeaderSegmentSums,
    // Numbered sets of other tools.
    texts::ForeignPartClaimedTwice, texts::ForeignPartMismatch, texts::ForeignWholeMismatch,
    texts::ForeignPartChanged, texts::MissingHeading, texts::AndMore, texts::ForeignChecked, texts::ForeignNotChecked,
};

// The actions FileError names, each worded as a whole.
constexpr std::array kFileActions = {
    &texts::FileCannotOpen,    &texts::FileCannotCreate,  &texts::FileCannotExamine,  &texts::FileCannotSetSize,
    &texts::FileReadFailed,    &texts::FileWriteFailed,   &texts::FileSeekFailed,     &texts::FileCannotFlush,
    &texts::FileCloseFailed,   &texts::FileCannotFlushFolder, &texts::FileCannotGiveName,
    &texts::FileCannotCreateTempFolder,
    &texts::FileCannotCreateUnique, &texts::FileCannotDrawRandom,
};
// "cannot rename to NEW": the one action that carries a value.
constexpr std::string_view kRenamePrefix = "cannot rename to ";

// Finds the text by comparing the action with the English wording, so the English doubles as the
// key: if the two differ by one character, the action is no longer translated. An unknown action
// comes back as it is, which keeps the message complete in English.
std::string ActionText(const std::string& action, Translator translate) {
  for (const Text* text : kFileActions)
    if (action == text->English) return translate(*text);
  // The size must exceed the prefix, so a bare "cannot rename to " without a name is not taken for
  // a match and is returned unchanged.
  if (action.size() > kRenamePrefix.size() && action.compare(0, kRenamePrefix.size(), kRenamePrefix) == 0) {
    // The prefix is 17 characters long, so "cannot rename to a.bin" leaves "a.bin" as the value.
    // The view points into action, which outlives the call, and FillText copies it.
    return FillText(translate(texts::FileCannotRenameTo), {std::string_view(action).substr(kRenamePrefix.size())});
  }
  return action;
}

// Joins the parts with ": ", leaving out an empty path or action together with its separator:
// "a.bin", "cannot open" and "denied" give "a.bin: cannot open: denied", and without a path
// "cannot open: denied". Only the action is translated; the reason is appended as it came.
std::string FileFailure(const std::string& path, const std::string& action, const std::string& reason,
                        Translator translate) {
  std::string s = path.empty() ? std::string() : path + ": ";
  if (!action.empty()) s += ActionText(action, translate) + ": ";
  return s + reason;
}

// Lines of a report end in a bare carriage return, not a newline; the reports add one more "\r"
// where they want an empty line.
std::string Line(Translator t, const Text& text, std::initializer_list<std::string_view> values = {}) {
  return FillText(t(text), values) + "\r";
}

}  // namespace

// The span refers to a constant with static storage, so callers may keep it for the life of the
// program.
std::span<const Text> AllTexts() { return kAllTexts; }

// Both languages have one form for 1 and another for every other number.
std::string ClassicText(const Text& text) {
  // A text without a plural form gives its single form whatever the count. With one, a count of 0
  // or 2 takes the plural and 1 the singular.
  return text.ClassicPlural && text.Count != 1 ? text.ClassicPlural : text.Classic;
}

// Also serves as the Translator with which WordedError makes its what() text.
std::string EnglishText(const Text& text) {
  return text.EnglishPlural && text.Count != 1 ? text.EnglishPlural : text.English;
}

// Works on a copy because the texts are shared constants. The count has to be set before the text
// reaches a Translator, since that is where singular or plural is chosen.
Text Counted(const Text& text, uint64_t n) {
  Text counted = text;
  counted.Count = n;
  return counted;
}

// Can be called repeatedly with different translators, since it changes neither the text nor the
// values. A Wording without a text gives an empty string.
std::string Wording::In(Translator translate) const {
  if (!text) return "";
  // EnglishPlural decides whether the count applies, whichever translator is used. A text without
  // it is passed on as it stands, with its own Count.
  const std::string pattern = translate(text->EnglishPlural ? Counted(*text, count) : *text);
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // Same rule as FillText, for values held in a vector: they are used in order, and a %s left
    // over once they run out stays in the output. Inserted values go straight to out and are not
    // scanned again, so a path containing "%s" cannot take the next value.
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's' && next < values.size()) {
      out += values[next++];
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// Wraps the wording in a function and delegates, so both constructors end with the same
// representation. The wording is owned by that function, but its Text is only pointed at and must
// outlive the error.
WordedError::WordedError(Kind kind, std::string path, Wording wording)
    : WordedError(kind, std::move(path),
                  Words([wording = std::move(wording)](Translator t) { return wording.In(t); })) {}

// The base is initialized before words_, so words is still intact when it is called for the
// English text and is moved away only afterwards. Holding the function through a shared pointer
// lets copies of the exception share it instead of copying its captured strings.
WordedError::WordedError(Kind kind, std::string path, Words words)
    : PieceSetError(kind, std::move(path), words(EnglishText)),
      words_(std::make_shared<const Words>(std::move(words))) {}

// Each pattern gets the path as its first value, and any values of its own after that.
// problem.Value is used only for the version and segment-size faults.
Wording HeaderProblemWording(const std::string& path, const HeaderProblem& problem) {
  // Stores the address of text, so it must be given one of the lasting constants in texts, not a
  // temporary such as the result of Counted.
  const auto with = [&path](const Text& text, std::vector<std::string> values = {}) {
    values.insert(values.begin(), path);
    return Wording{&text, std::move(values)};
  };
  switch (problem.Fault) {
    // These two leave the switch for the return at the end, which says that no signature was
    // found. A fault value not listed ends there as well.
    case HeaderFault::None:
    case HeaderFault::NoSignature:
      break;
    case HeaderFault::TooShort:
      return with(texts::NotSetTooShort);
    case HeaderFault::NoPieces:
      return with(texts::NotSetNoPieces);
    case HeaderFault::CutShort:
      return with(texts::HeaderCutShort);
    case HeaderFault::SegmentCount:
      return with(texts::HeaderSegmentCount);
    case HeaderFault::Checksum:
      return with(texts::HeaderChecksumMismatch);
    case HeaderFault::Version:
      // The values end up as path, version found, version supported, and the pattern's %s places
      // must keep that order.
      return with(texts::HeaderVersion,
                  {std::to_string(problem.Value), std::to_string(ExtendedPieceSetHeader::kVersion)});
    case HeaderFault::Reserved:
      return with(texts::HeaderReserved);
    case HeaderFault::SizeRange:
      return with(texts::HeaderSizeRange);
    case HeaderFault::ImpossibleSizes:
      return with(texts::HeaderImpossibleSizes);
    case HeaderFault::PieceCount:
      return with(texts::HeaderPieceCount);
    case HeaderFault::Flags:
      return with(texts::HeaderFlags);
    case HeaderFault::SegmentSizes:
      return with(texts::HeaderSegmentSizes, {std::to_string(problem.Value)});
    case HeaderFault::SegmentSums:
      return with(texts::HeaderSegmentSums);
  }
  return with(texts::NotSetNoSignature);
}

// Only a WordedError can be translated later; any other PieceSetError gives the text it was thrown
// with, whatever the translator.
std::string ErrorText(const PieceSetError& error, Translator translate) {
  if (const auto* worded = dynamic_cast<const WordedError*>(&error)) return worded->In(translate);
  return error.what();
}

std::string FileErrorText(const FileError& error, Translator translate) {
  return FileFailure(error.Path(), error.Action(), error.Reason(), translate);
}

// Copies the strings out of the error instead of capturing a reference, because the words may be
// asked for after the FileError is gone. The lead is put in front untranslated. Apart from it, the
// result is that of FileErrorText.
WordedError::Words FileErrorWords(const FileError& error, std::string lead) {
  return [lead = std::move(lead), path = error.Path(), action = error.Action(),
          reason = error.Reason()](Translator t) { return lead + FileFailure(path, action, reason, t); };
}

// Returns null when the exception is none of the types known here, so callers with an arbitrary
// exception must test the result. ThrowPackingFailure dereferences it without a test, so a new
// kind of EPLXStreamError needs its own case in the switch.
const Text* LowerFailureText(const std::exception& error) {
  if (const auto* container = dynamic_cast<const EPLXStreamError*>(&error)) {
    switch (container->GetKind()) {
      case EPLXStreamError::Kind::DamagedData:
        return &texts::ContainerDataDamaged;
      case EPLXStreamError::Kind::WrongPassword:
        return &texts::WrongPassword;
      case EPLXStreamError::Kind::NoPassword:
        return &texts::NoPasswordGiven;
      case EPLXStreamError::Kind::Io:
        return &texts::ContainerIoFailed;
      case EPLXStreamError::Kind::Refused:
        return &texts::ContainerRefused;
    }
  }
  if (dynamic_cast<const crypto::ECipherException*>(&error)) return &texts::CipherFailed;
  if (dynamic_cast<const crypto::EProtection*>(&error)) return &texts::ProtectionFailed;
  if (dynamic_cast<const StreamReadError*>(&error)) return &texts::StreamEndedEarly;
  if (dynamic_cast<const StreamWriteError*>(&error)) return &texts::StreamNotWritten;
  // The general stream error is tested after the read and write errors; tested earlier, it would
  // hide their more exact texts wherever they derive from it.
  if (dynamic_cast<const StreamError*>(&error)) return &texts::StreamOutOfRange;
  return nullptr;
}

// Piece-set and file errors come first because they carry a path or an action, which the general
// texts for lower layers would lose.
std::string ExceptionText(const std::exception& error, Translator translate) {
  if (const auto* failure = dynamic_cast<const PieceSetError*>(&error)) return ErrorText(*failure, translate);
  if (const auto* file = dynamic_cast<const FileError*>(&error)) return FileErrorText(*file, translate);
  if (const Text* text = LowerFailureText(error)) {
    const auto* cipher = dynamic_cast<const crypto::ECipherException*>(&error);
    // The one value is the failure code for a cipher error and empty otherwise. A text without a
    // %s simply ignores it.
    return FillText(translate(*text), {cipher ? std::to_string(cipher->FailureCode()) : std::string()});
  }
  return error.what();
}

// Values fill the %s places from left to right in one pass. "%s of %s" with the single value "3"
// gives "3 of %s"; with "3", "7" and "9" it gives "3 of 7" and the surplus is dropped.
std::string FillText(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  const std::string_view* next = values.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // The bound on i + 1 lets a pattern end in "%", which is copied like any other character, as
    // is a "%" followed by something other than "s".
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's' && next != values.end()) {
      out += *next++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// Results without a text of their own give an empty string, so an empty answer means there is no
// message to show.
std::string SplitResultMessage(SplitResult result, Translator translate) {
  switch (result) {
    case SplitFileTooSmall:
      return translate(texts::FileTooSmall);
    case SplitBlockTooLarge:
      return translate(texts::BlockTooLarge);
    default:
      return "";
  }
}

// Follows SplitResultMessage: a result not listed gives an empty string.
std::string JoinResultMessage(JoinResult result, Translator translate) {
  switch (result) {
    case JoinNotPieceSet:
      return translate(texts::NotPieceSet);
    case JoinPieceMissing:
      return translate(texts::PieceMissing);
    case JoinPasswordCancelled:
      return translate(texts::PasswordCancelled);
    case JoinWrongPassword:
      return translate(texts::WrongPassword);
    default:
      return "";
  }
}

// stored is looked at before compressed, so a stored set gets neither a packed size nor a password
// line even when the other flags are set.
std::string SplitReport(const std::string& sourcePath, bool compressed, bool hasPassword,
                        const SplitOutcome& outcome, Translator t, bool stored) {
  const SetSummary& h = outcome.Header;
  std::string r = Line(t, texts::SplitDone) + "\r" + Line(t, texts::ReportFile, {ExtractFileName(sourcePath)});
  r += Line(t, texts::SplitSize, {FormatMegabytes(h.SourceSize)});
  r += Line(t, texts::PieceCount, {std::to_string(h.PieceCount)});
  if (stored) {
    r += Line(t, texts::StoredNotCompressed);
  } else if (compressed) {
    r += Line(t, texts::SplitCompressedYes);
    r += Line(t, texts::SplitPackedSize, {FormatMegabytes(h.CutSize)});
    r += Line(t, hasPassword ? texts::SplitPasswordYes : texts::SplitPasswordNo);
  } else {
    r += Line(t, texts::SplitCompressedNo);
  }
  r += Line(t, texts::PiecesHeading);
  for (std::size_t i = 0; i < outcome.Pieces.size(); ++i) {
    const PieceFile& p = outcome.Pieces[i];
    // The first piece also holds Length bytes that are not file data, so they are taken off: with
    // a Length of 100, a first piece of 1000 bytes counts as 900. Later pieces count in full.
    const int64_t data = p.Size - (i == 0 ? h.Length : 0);
    r += Line(t, texts::SplitPieceLine, {std::to_string(i + 1), ExtractFileName(p.Path), FormatMegabytes(data)});
  }
  return r;
}

// Takes compression and password from the set's header, where SplitReport is told them by its
// caller. A foreign set is handled before stored, because an empty checksum path decides its line.
std::string JoinReport(const JoinOutcome& outcome, Translator t, bool stored) {
  const SetSummary& h = outcome.Header;
  std::string r = Line(t, texts::JoinDone) + "\r";
  r += Line(t, outcome.Streamed ? texts::ReportFileStreamed : texts::ReportFile,
            {ExtractFileName(outcome.RebuiltPath)});
  r += Line(t, texts::PieceCount, {std::to_string(h.PieceCount)});
  r += Line(t, texts::JoinOriginalSize, {FormatMegabytes(h.SourceSize)});
  if (outcome.Foreign) {
    // Parts of another tool: nothing packed or protected, perhaps checked.
    r += outcome.ChecksumPath.empty()
             ? Line(t, texts::ForeignNotChecked)
             : Line(t, texts::ForeignChecked, {outcome.ChecksumMethod, ExtractFileName(outcome.ChecksumPath)});
  } else if (stored) {
    r += Line(t, texts::StoredNotCompressed);
  } else {
    r += Line(t, texts::JoinPackedSize, {FormatMegabytes(h.CutSize)});
    r += Line(t, h.Compressed ? texts::JoinCompressedYes : texts::JoinCompressedNo);
    // Unlike in SplitReport, the password line is written for sets that are not compressed too.
    r += Line(t, h.HasPassword ? texts::JoinPasswordYes : texts::JoinPasswordNo);
  }
  r += Line(t, texts::PiecesHeading);
  for (std::size_t i = 0; i < outcome.Pieces.size(); ++i) {
    const PieceFile& p = outcome.Pieces[i];
    // As in SplitReport, only the first piece has the header's Length taken off.
    const int64_t data = p.Size - (i == 0 ? h.Length : 0);
    r += Line(t, texts::JoinPieceLine, {ExtractFileName(p.Path), FormatMegabytes(data)});
  }
  // A set with checksums says what proved it; a classic set's report is as it was.
  const JoinOutcome::Proof& c = outcome.Checked;
  // Each stronger proof needs the weaker one: Source counts only together with Blocks, and neither
  // shows without Pieces. Pieces and Source without Blocks therefore give the plain ProofPieces
  // line.
  if (c.Pieces) {
    r += Line(t, c.Blocks && c.Source ? texts::ProofPiecesBlocksSource
                 : c.Blocks           ? texts::ProofPiecesBlocks
                                      : texts::ProofPieces);
  }
  return r;
}

}  // namespace partexa
