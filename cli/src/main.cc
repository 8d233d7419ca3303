// partexa-cli: splits a file into a piece set and joins a set back, for
// scripts and machines without a window.
//
// The commands and their options are the two tables below; options.h
// explains how an option is added.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "cli_texts.h"
#include "common.h"
#include "i18n.h"
#include "interrupt.h"
#include "messages.h"
#include "options.h"
#include "output.h"
#include "parallel.h"
#include "recovery_commands.h"

namespace partexa::cli {
namespace {

// One row per command: name, operand as shown in the help, message for a missing operand, summary,
// details and the function that runs it. The parser keeps a pointer to the chosen row, so the
// table has to live as long as the Invocation. The names are repeated in the command lists of
// kOptions, and Main tests for "repair", so a renamed command must change there too. The help's
// 1.38 MB is 1.38 x 1,048,576 = 1,447,034.88, rounded up to 1,447,035 bytes. With 5 recovery
// pieces per group, 250 data pieces fit in one group and 251 need two.
const std::vector<CommandSpec> kCommands = {
    {"split", "SOURCE", msg::kNoFileToSplit, "cut SOURCE into pieces SOURCE.D01, SOURCE.D02, ... beside it",
     "The default block is 1.38 MB (1,447,035 bytes), the size of a diskette.\n"
     "Files of any size are cut; a file of 2 GiB or more, or a block above 7 MB,\n"
     "makes a set with the extended header (joined by this version on).\n"
     "A file that fits in one block gives a set of one piece.\n"
     "Only the packed levels carry checksums and can have a password (at most\n"
     "16 characters). --checksums and --recovery add checksums to any set.\n"
     "Recovery pieces: any N pieces of a group (data or recovery, missing or\n"
     "damaged) can be rebuilt. A group holds at most 255 pieces, so a set of more\n"
     "than 255 - N data pieces is cut into groups, each with its own N recovery\n"
     "pieces: the guarantee then holds in each group.\n",
     RunSplit},
    {"join", "FIRST_PIECE", msg::kNoFirstPiece, "rebuild the file from its first piece (NAME.D01 gives NAME)",
     "An existing file of that name is replaced only with --force (on a terminal\n"
     "the command asks), and only once the rebuilt file is complete.\n"
     "A set with checksums is checked first. With recovery pieces, missing or\n"
     "damaged pieces are rebuilt first and named (with --no-repair, damage stops\n"
     "the join). When they cannot be, the join fails and names every bad piece.\n",
     RunJoin},
    {"test", "FIRST_PIECE", msg::kNoFirstPiece, "check a whole set without writing anything",
     "Every piece must be present and, for a packed set, every block decode\n"
     "with its size and checksum. With a checksum file or recovery pieces, every\n"
     "piece is checked against its SHA-256, the bad ones are named with whether\n"
     "the recovery pieces can rebuild them, and the status is 0 only when every\n"
     "piece matches. Without them a raw or stored set cannot be verified.\n",
     RunTest},
    {"repair", "FIRST_PIECE", msg::kNoFirstPiece, "rebuild a set's missing and damaged pieces",
     "Rebuilds data and recovery pieces from the recovery pieces (NAME.R01, ...).\n"
     "Every piece is checked against its SHA-256, each good piece read once where\n"
     "it can be; each rebuilt piece must match its recorded SHA-256 before it\n"
     "replaces anything, and is named. When every recovery piece is lost and the\n"
     "data pieces are sound, the recovery pieces are made anew. What is rebuilt\n"
     "takes its names together at the end: a repair that fails or is stopped\n"
     "leaves every file as it was. With -o DIR it goes to DIR instead, and the\n"
     "set is only read. The status is 0 only when every piece matches afterwards.\n",
     RunRepair},
    {"info", "FIRST_PIECE", msg::kNoFirstPiece, "show a set's header, its pieces and its packing",
     "Reads only the header of the first piece, the first bytes of its data and\n"
     "the headers of the recovery pieces.\n",
     RunInfo},
};

// One line per option: long name, short name, value, commands, exclusive
// group, help ('\n' between lines), and a refusal for options never taken.
const std::vector<OptionSpec> kOptions = {
    {"size", 0, "SIZE", "split", "block size",
     "block size: a bare number is megabytes (1 MB =\n1,048,576 bytes, '.' as decimal point: 1.38 is\n"
     "1,447,035 bytes); with K, M, G, T it is 1024-based\n(100M, 1.5G), with KB, MB, GB, TB 1000-based (25MB);\n"
     "or a preset: fat32 (4 GiB - 1 byte), cd (700 MiB),\ndvd (4,700,000,000 bytes), diskette (1,447,035 bytes)",
     nullptr, SizePresetListing},
    {"block-bytes", 0, "N", "split", "block size", "block size in bytes (18 or more)"},
    {"pieces", 0, "N", "split", "block size",
     "cut into N pieces of one size (the last may be\nsmaller; the first holds the header): the block\n"
     "size is chosen to fit"},
    {"level", 0, "NAME", "split", "level",
     "pack the file before cutting it: raw (the default:\nthe file itself is cut), none (stored as it is,\n"
     "through the container), zlib-fast, zlib-normal,\nzlib-max, bzip2-fast, bzip2-normal, bzip2-max,\n"
     "ppm-fast, ppm-normal, ppm-max, or a zstd level\n(far smaller sets, made faster; each block on its\n"
     "own; versions before these levels refuse them):\n"
     "  zstd-fast    level 3, blocks of 16 MiB\n"
     "  zstd-normal  level 9, blocks of 16 MiB\n"
     "  zstd-max     level 18, blocks of 24 MiB, about\n"
     "               225 MB of memory per thread\n"
     "(the window spans the whole block)",
     nullptr, LevelListing},
    {"name", 0, "NAME", "split", nullptr,
     "name the pieces NAME.D01, NAME.D02, ... (by default\nthey are named after SOURCE); needed when SOURCE\n"
     "is -, which reads the data from standard input"},
    {"checksums", 0, nullptr, "split", nullptr,
     "also write SOURCE.sha256 (read by 'sha256sum -c'):\none line per piece, data and recovery"},
    {"recovery", 0, "N|P%", "split", nullptr,
     "also write recovery pieces SOURCE.R01, ... (and\nSOURCE.sha256): N per group of at most 255 pieces,\n"
     "or P % of the data pieces; any N lost or damaged\npieces of a group can be rebuilt"},
    {"no-repair", 0, nullptr, "join", nullptr, "check the pieces, but rebuild none: damage\nstops the join"},
    {"password-file", 0, "FILE", "split join test", "password option", "the password is the first line of FILE"},
    {"password-stdin", 0, nullptr, "split join test", "password option", "read the password from standard input"},
    {"ask-password", 0, nullptr, "split join test", "password option",
     "ask for the password on the terminal, without echo"},
    {"password", 0, "TEXT", "*", nullptr, nullptr,
     msg::kPasswordArgument},
    {"output-dir", 'o', "DIR", "split join repair", nullptr,
     "write the pieces (split), the rebuilt file and its\ntemporary file (join), or the rebuilt pieces\n(repair) in DIR"},
    {"stdout", 'c', nullptr, "join", nullptr,
     "write the rebuilt file to standard output, for a pipe\n(never to a terminal), and make no file; damaged\n"
     "pieces are found (and rebuilt) before the first byte\ngoes out; messages go to standard error"},
    {"force", 'f', nullptr, "join", nullptr, "replace an existing file of the rebuilt file's name"},
    {"json", 0, nullptr, "split join test info repair", nullptr, "print one JSON object instead of the report"},
    {"threads", 0, "N", "split join test", nullptr, kThreadsHelp},
    {"quiet", 'q', nullptr, "*", nullptr, "print nothing but errors (no report, no progress bar)"},
    {"help", 'h', nullptr, "*", nullptr, "show this help and exit"},
    {"version", 'V', nullptr, "*", nullptr, "show the version and exit"},
};

// Closes the general help only; the help of a single command does not show it. The literals join
// into one string that goes to Translate as a whole, so a change to one line changes the text that
// is looked up. The statuses listed must stay in step with what the commands and Main return. The
// signal statuses follow from the signal numbers: SIGHUP is 1, SIGINT 2 and SIGTERM 15, hence 129,
// 130 and 143.
constexpr const char* kEpilogue =
    "A password is never taken on the command line; a set with a password is\n"
    "asked for it on the terminal when no password option gives it.\n"
    "\n"
    "Messages are in English, or in Spanish with LANG=es_ES.UTF-8 (or LANGUAGE=es).\n"
    "\n"
    "Exit status: 0 done; 50 not the first piece of a set; 51 a piece is missing\n"
    "(join, test); 52 the set has a password and none was given; 53 wrong\n"
    "password; 1 any other failure (damaged data and an existing file not\n"
    "replaced included); 2 wrong usage; 128 + the signal's number when a signal\n"
    "cancelled the run (130 SIGINT, 143 SIGTERM, 129 SIGHUP): nothing it made is\n"
    "left behind.\n";

// Takes one command line from parsing to exit status. The parser's outcome is dealt with first,
// and only Run gets past the switch. The steps between the switch and the command answer with a
// status of 0 or more to end the run, or a negative one to go on, so 0 from them means finished,
// not continue. Exceptions are not handled here but in main.
int Main(int argc, char** argv) {
  // Stands before the parse because the parser already calls Translate for its refusals while it
  // reads the words.
  InitMessages();
  // The program's own name is left out, so args[0] is the command word. With no arguments the
  // vector is empty, which the parser answers with a usage error.
  const std::vector<std::string> args(argv + 1, argv + argc);
  Invocation inv;
  const ParseOutcome parsed = ParseCommandLine(kCommands, kOptions, args, inv);
  switch (parsed.kind) {
    case ParseOutcome::GeneralHelp:
      std::fputs(GeneralHelp(kProgram, kCommands, kOptions, kEpilogue).c_str(), stdout);
      return 0;
    case ParseOutcome::CommandHelp:
      // The command can be dereferenced without a test: both places in the parser that choose
      // CommandHelp also set it.
      std::fputs(CommandHelp(kProgram, *parsed.command, kOptions).c_str(), stdout);
      return 0;
    case ParseOutcome::Version:
      std::printf("%s %s\n", kProgram, PARTEXA_VERSION);
      return 0;
    case ParseOutcome::Listing:
      // The parser has already put the finished listing in message. `split --size help` gets here
      // without a SOURCE, since the parser looks for a listing before it asks for the operand.
      std::fputs(parsed.message.c_str(), stdout);
      return 0;
    case ParseOutcome::UsageError:
      // The command is null when the first word names none, and Usage then gets an empty name.
      return Usage(parsed.message, parsed.command != nullptr ? parsed.command->name : "");
    case ParseOutcome::Run:
      // The only case that leaves the switch. The parser has set inv.command and the operand by
      // now, and the lines below rely on both.
      break;
  }
  if (const int status = PrepareParallelWork(inv); status >= 0) return status;
  // Wrapped in a string_view so that the characters are compared and not two pointers.
  if (std::string_view(inv.command->name) == "repair") {
    // Every command that takes a set answers a later piece or a stranger
    // the same way, before it says anything else (join, test and info ask
    // once their options are read).
    ChosenFile chosen;
    // Besides a good first piece, a file that cannot be read also comes back as -1, marked as a
    // first piece, so it passes the test below and RunRepair meets the failure itself.
    if (const int status = ExamineOperand(inv, chosen); status >= 0) return status;
    // ExamineOperand lets a numbered set of another tool through, so repair has to turn it away
    // here. The status is the general failure, not the one ExamineOperand gives for a file that
    // starts no set.
    if (chosen.kind == ChosenFile::Kind::ForeignSet) {
      return Fail(inv, kExitFailure, FillText(Translate(msg::kForeignNoRepair), {inv.operand}));
    }
  }
  // Comes right before the command, so that the check after it can ask CancelSignal whether a
  // signal arrived. The parse and the repair check above run before this call.
  InstallCancelSignals();
  // A command that returns 0 keeps its 0 even if a signal came near its end, because its work was
  // done. With any other status and a signal noted, the status of the cancel replaces the
  // command's own: a question stopped by SIGINT ends with 130 and not with the failure it caused.
  const int status = inv.command->run(inv);
  // A signal that stopped a question (a password) ends the command too.
  return status != 0 && CancelSignal() != 0 ? CancelledExit() : status;
}

}  // namespace
}  // namespace partexa::cli

// Turns what escapes from Main into an exit status. The handlers are tried in order, so the one
// for std::exception has to stay last: std::bad_alloc derives from it and would otherwise never
// reach its own message. The stack of Main is unwound before a handler's body runs, so the
// destructors of the command's local objects have run by the time a message is printed.
int main(int argc, char** argv) {
  try {
    return partexa::cli::Main(argc, argv);
  } catch (const partexa::OperationCancelled&) {
    // No error is printed here for a cancel. The status comes from the same function Main uses
    // when a command returns after a signal, so both ways out agree.
    return partexa::cli::CancelledExit();
  } catch (const std::bad_alloc&) {
    partexa::cli::PrintError(partexa::cli::Translate(partexa::cli::msg::kNoMemory));
    return partexa::cli::kExitFailure;
  } catch (const std::exception& e) {
    // Tr is passed along so that the library's error text comes out in the user's language, as
    // messages.cc does with its result codes.
    partexa::cli::PrintError(partexa::ExceptionText(e, partexa::cli::Tr));
    return partexa::cli::kExitFailure;
  }
}
