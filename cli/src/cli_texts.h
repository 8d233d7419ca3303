// partexa-cli's own messages: usage errors, questions and refusals. Each is
// the message id of its translation in po/ (Translate), "%s" marking where
// a value goes (FillText); tests/cli/catalogue_test.cc checks that every
// one of them is translated.
#pragma once

#include <array>

namespace partexa::cli::msg {

// Usage errors.
inline constexpr const char* kTryHelp = "Try '%s'.";
inline constexpr const char* kNoCommand = "no command given";
inline constexpr const char* kNoCommandBefore = "no command given before %s";
inline constexpr const char* kUnknownCommand = "unknown command: %s";
inline constexpr const char* kHelpTakesOne = "help takes one command name: help COMMAND";
inline constexpr const char* kMoreThanOneFile = "more than one file given: %s";
// Two values: the command first, then the option it does not know.
inline constexpr const char* kUnknownOption = "unknown option for %s: %s";
inline constexpr const char* kTakesNoValue = "%s takes no value";
inline constexpr const char* kNeedsValue = "%s needs a value (%s)";
// "give one " + the option group + " only".
inline constexpr const char* kOneBlockSize = "give one block size only";
// These texts have to follow that pattern letter for letter: a lookup goes by the whole English
// string, and one that differs finds no translation.
inline constexpr const char* kOneLevel = "give one level only";
inline constexpr const char* kOnePasswordOption = "give one password option only";
inline constexpr const char* kNoFileToSplit = "no file to split given";
inline constexpr const char* kNoFirstPiece = "no first piece given";
// Has no %s, so the message does not repeat the password that was typed.
inline constexpr const char* kPasswordArgument =
    "a password is never taken as an argument (it would show in the process list); use --password-file FILE, "
    "--password-stdin or --ask-password";
inline constexpr const char* kAcceptedSizes = "Accepted sizes: %s.";
// The %s stands for the text that was refused, which need not be a number.
inline constexpr const char* kBlockBytesNumber = "--block-bytes takes a whole number of bytes: %s";
inline constexpr const char* kPiecesNumber = "--pieces takes a whole number of pieces, 1 or more: %s";
// The names after "raw" are spelled out here and again in kLevelNames (commands.h), in the same
// order. A level added to one needs adding to the other, and the changed text is a new message id
// that needs its own translation.
inline constexpr const char* kUnknownLevel =
    "unknown level: %s (raw, none, zlib-fast, zlib-normal, zlib-max, bzip2-fast, bzip2-normal, bzip2-max, "
    "ppm-fast, ppm-normal, ppm-max, zstd-fast, zstd-normal, zstd-max)";
// The four patterns cover each level name but "raw" and "none"; '%s' is the level that was chosen.
inline constexpr const char* kPasswordNeedsLevel =
    "a password needs a packing level (zlib-*, bzip2-*, ppm-* or zstd-*): a set at level '%s' cannot be protected";
// The bare percent signs make this a text for FillText only: printf would read "% t" and "%)" as
// conversions.
inline constexpr const char* kRecoveryAmount =
    "--recovery takes a count of pieces per group (1 to 254) or a percentage (1% to 100%): %s";
// Two values: the highest thread count allowed, then the text given. The limit is a value and not
// part of the text, so a new limit leaves the translations valid.
inline constexpr const char* kThreadsNumber = "--threads takes a whole number from 1 to %s: %s";
// Splitting standard input (SOURCE "-").
inline constexpr const char* kStdinNeedsName =
    "reading standard input (-) needs a name for the pieces: add --name NAME to make NAME.D01, NAME.D02, ...";
// Standard input can be read through only once, so it cannot give both the password line and the
// data.
inline constexpr const char* kStdinCarriesData =
    "--password-stdin cannot be used when the data comes from standard input (-); use --password-file FILE or "
    "--ask-password";
// The adjoining literals are joined into one string by the compiler, and that whole string is the
// message id.
inline constexpr const char* kStdinIsTerminal =
    "standard input is a terminal; pipe the data in, for example: tar cf - DIR | partexa-cli split - --name "
    "DIR.tar";
// Standard input, where a message names the file it read.
inline constexpr const char* kStandardInput = "standard input";

// Passwords.
inline constexpr const char* kPasswordPrompt = "Password: ";
// Ends in a space and no line break, so that the answer is typed on the same line.
inline constexpr const char* kPasswordAgain = "Password again: ";
inline constexpr const char* kSetPasswordPrompt = "This set has a password. Password: ";
// Two values: the file's path, then the reason for the failure.
inline constexpr const char* kCannotOpenPasswordFile = "%s: cannot open the password file: %s";
inline constexpr const char* kCannotReadPasswordFile = "%s: cannot read the password file: %s";
inline constexpr const char* kNoTerminal = "--ask-password: no terminal to ask on, or no answer given";
inline constexpr const char* kPasswordsDiffer = "the passwords typed do not match";
inline constexpr const char* kPasswordTooLong = "the password line is too long";
inline constexpr const char* kPasswordEmpty = "the password is empty; give one, or split without a password option";

// Questions, warnings and the end of a run.
inline constexpr const char* kReplaceQuestion = "%s already exists; replace it? (y or n) ";
// The answers taken as yes, a regular expression (as the C library's
// YESEXPR): y and Y in every language, and the language's own.
inline constexpr const char* kYesExpression = "^[yY]";
inline constexpr const char* kStalePieces =
    "pieces of an older, longer set of this name remain; they are not part of the new set and may be removed:";
inline constexpr const char* kDoesNotCompress =
    "this file does not compress (already compressed?); --level raw or zlib-fast is much faster";
// Printed through PrintError, so the user sees "partexa-cli: cancelled"; the exit status is then
// 128 plus the signal's number, 130 for SIGINT (2).
inline constexpr const char* kCancelled = "cancelled";
inline constexpr const char* kNoMemory = "not enough memory; close other programs and try again";

// The progress line: "12.3 MB of 24.6 MB", "0:03 left", and for the last
// line the time a pass took, "in 0:06".
inline constexpr const char* kProgressOf = "%s of %s";
inline constexpr const char* kProgressLeft = "%s left";
inline constexpr const char* kProgressTook = "in %s";

// Below the help of an option whose values can be listed (--level=help).
inline constexpr const char* kListingHint = "(%s=help lists the names)";

// Numbered sets made by other tools.
inline constexpr const char* kForeignNoRepair =
    "%s: a numbered set made by another tool has no recovery pieces to repair it from";

// `info` of a numbered set made by another tool (printf formats).
inline constexpr const char* kInfoForeignSet = "Numbered set: %s (parts made by another tool)\n";
// The count covers the parts found and the missing ones together: 3 found and 2 missing print 5.
// The line break belongs to the text, since Line adds none.
inline constexpr const char* kInfoForeignParts = "Parts:       %lld\n";
// Two values: the checksum file's path, then the name of its method.
inline constexpr const char* kInfoForeignChecksums = "Checksums:   %s (%s)\n";
// Printed only when no part is missing; with gaps in the set and no checksum file, `info` says
// nothing about checksums.
inline constexpr const char* kInfoForeignNoChecksums =
    "Checksums:   none (no NAME.sha256, NAME.md5 or NAME.sfv names the set)\n";

// The lines of `info` (printf formats).
inline constexpr const char* kInfoPieceSet = "Piece set:   %s\n";
// The labels of these lines are padded so that the values start in column 14. %u needs an unsigned
// argument, which is why PrintHeader casts the version.
inline constexpr const char* kInfoExtended = "Header:      extended, version %u\n";
inline constexpr const char* kInfoPieces = "Pieces:      %d\n";

// Printed for an extended header only.
inline constexpr const char* kInfoBlockSize = "Block size:  %lld bytes\n";
inline constexpr const char* kInfoCompressedYes = "Compressed:  yes\n";
inline constexpr const char* kInfoCompressedNo = "Compressed:  no\n";
// Takes the place of the yes and no lines for a stored set, whatever the header's compressed flag
// says.
inline constexpr const char* kInfoCompressedStored = "Compressed:  stored (not compressed)\n";
inline constexpr const char* kInfoPasswordYes = "Password:    yes\n";
inline constexpr const char* kInfoPasswordNo = "Password:    no\n";
// %zu takes the segment's number, counted from 1. With one digit the value lines up with the other
// lines; from segment 10 on it moves one column to the right.
inline constexpr const char* kInfoSegment = "Segment %zu:   %lld bytes packed into %lld\n";
// Five values: level name, level code, block size, block count and, for the last %s, the
// translated kInfoProtected or kInfoNotProtected. A code without a name reads "unknown" with its
// number beside it.
inline constexpr const char* kInfoContainer = "Container:   level %s (code %u), block size %d bytes, %d blocks, %s\n";
// A word set into kInfoContainer, so it has its own translation and neither label nor line break.
inline constexpr const char* kInfoProtected = "protected";
inline constexpr const char* kInfoNotProtected = "not protected";
// For data found to have no container; kInfoUnknownContainer is for a compressed set where that
// could not be found out.
inline constexpr const char* kInfoNoContainer = "Container:   none (the data is stored as it is, without checksums)\n";
inline constexpr const char* kInfoUnknownContainer = "Container:   unknown (the first pieces cannot be read)\n";
inline constexpr const char* kInfoPiecesPresent = "Pieces present:\n";

// Fills the last %s of kInfoPieceExpected, directly after the expected size, hence the leading
// space. An empty string takes its place when the sizes agree.
inline constexpr const char* kInfoWrongSize = " (wrong size: damaged)";
inline constexpr const char* kInfoPiecesMissing = "Pieces missing:\n";
// Two values: kMaxDescribedPieces, then the piece count from the header.
inline constexpr const char* kInfoTruncated = "(only the first %d of %d pieces were examined)\n";

// join --stdout.
inline constexpr const char* kStdoutIsTerminal =
    "standard output is a terminal: the rebuilt file is not written there; redirect it (> FILE) or pipe it "
    "(| COMMAND), or join without --stdout";
// The value is the option with its dashes, "--json" or "--output-dir" in JoinOrTest.
inline constexpr const char* kStdoutWithOption =
    "%s cannot be used with --stdout: standard output carries the rebuilt file alone";
// Said after the failure itself, and only when at least one byte went out; the value is the number
// of bytes written, as text.
inline constexpr const char* kStdoutIncomplete =
    "the %s bytes written to standard output before the failure are not the whole file";

// Messages that count something, in their singular and plural forms
// (TranslatePlural: ngettext).
struct Counting {
  // The lookup key: ngettext finds the translation by this form. Without a translation it is the
  // text for a count of 1.
  const char* singular;
  // The English text for the other counts, 0 among them, when there is no translation. Both forms
  // must take the same values in the same order, since the caller does not know which one is
  // chosen.
  const char* plural;
};
// `info`'s sizes (printf formats), counted by the size.
inline constexpr Counting kInfoSourceSize{"Source size: %lld byte\n", "Source size: %lld bytes\n"};
// The size chooses the form and is also printed, so it is passed twice: once as the count and once
// for %lld.
inline constexpr Counting kInfoCutSize{"Cut size:    %lld byte\n", "Cut size:    %lld bytes\n"};
inline constexpr Counting kInfoPiecePresent{"  %s  %lld byte\n", "  %s  %lld bytes\n"};
// Four values: path, size found, size expected, and kInfoWrongSize or an empty string. The size
// found picks the form, so 1 byte where 100 belong reads "1 byte, expected 100 (wrong size:
// damaged)".
inline constexpr Counting kInfoPieceExpected{"  %s  %lld byte, expected %lld%s\n",
                                             "  %s  %lld bytes, expected %lld%s\n"};
// Filled by FillText, not printf: the set's path, the number of parts as text, the checksum method
// and the checksum file. The number of parts picks the form.
inline constexpr Counting kForeignSound{
    "%s: the numbered set of %s part is complete and matches its %s checksum in %s",
    "%s: the numbered set of %s parts is complete and matches its %s checksum in %s"};
// Only the path and the number of parts are filled in; NAME is printed as it stands.
inline constexpr Counting kForeignUnverified{
    "%s: the numbered set of %s part is complete, but its content cannot be verified: no checksum file "
    "(NAME.sha256, NAME.md5, NAME.sfv) names it",
    "%s: the numbered set of %s parts is complete, but its content cannot be verified: no checksum file "
    "(NAME.sha256, NAME.md5, NAME.sfv) names it"};

// A new plain message has to be added here by hand: one left out still compiles and prints, but a
// walk over this list passes it by. The array's size is deduced, so no count needs changing.
inline constexpr std::array kAll = {
    kTryHelp,         kNoCommand,           kNoCommandBefore,
    kUnknownCommand,  kHelpTakesOne,        kMoreThanOneFile,
    kUnknownOption,   kTakesNoValue,        kNeedsValue,
    kOneBlockSize,    kOneLevel,            kOnePasswordOption,
    kNoFileToSplit,   kNoFirstPiece,        kPasswordArgument,
    kAcceptedSizes,   kBlockBytesNumber,    kPiecesNumber,    kUnknownLevel,
    kPasswordNeedsLevel, kRecoveryAmount,   kThreadsNumber,
    kStdinNeedsName,  kStdinCarriesData,    kStdinIsTerminal,
    kStandardInput,
    kPasswordPrompt,  kPasswordAgain,       kSetPasswordPrompt,
    kCannotOpenPasswordFile, kCannotReadPasswordFile, kNoTerminal,
    kPasswordsDiffer, kPasswordTooLong,     kPasswordEmpty,
    kReplaceQuestion, kYesExpression,       kStalePieces,
    kDoesNotCompress, kCancelled,           kNoMemory,
    kInfoPieceSet,    kInfoExtended,        kInfoPieces,
    kInfoBlockSize,
    kInfoCompressedYes, kInfoCompressedNo,  kInfoCompressedStored, kInfoPasswordYes,
    kInfoPasswordNo,  kInfoSegment,         kInfoContainer,
    kInfoProtected,   kInfoNotProtected,    kInfoNoContainer,
    kInfoUnknownContainer, kInfoPiecesPresent,
    kInfoWrongSize,   kInfoPiecesMissing,   kInfoTruncated,
    kForeignNoRepair, kListingHint,         kProgressOf,          kProgressLeft,
    kProgressTook,    kInfoForeignSet,      kInfoForeignParts,
    kInfoForeignChecksums, kInfoForeignNoChecksums,
    kStdoutIsTerminal, kStdoutWithOption,   kStdoutIncomplete,
};

// Counting messages stand apart because they are pairs of strings, and a std::array holds a single
// element type.
inline constexpr std::array kAllCounting = {
    kInfoSourceSize, kInfoCutSize, kInfoPiecePresent, kInfoPieceExpected, kForeignSound, kForeignUnverified,
};

}  // namespace partexa::cli::msg
