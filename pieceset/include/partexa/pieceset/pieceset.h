// Piece sets: the header record, piece names, splitting and joining.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "partexa/pieceset/size_text.h"  // the size box's number rule
#include "partexa/platform/memory.h"

namespace partexa {

class ByteStream;
class CancelToken;
class SetTransaction;

// A system text with its English original and its classic Spanish text
// (messages.h), and how a front end turns one into the words it shows.
struct Text;
using Translator = std::string (*)(const Text&);
std::string ClassicText(const Text& text);  // the window's: always the classic text

inline constexpr int32_t HeaderSize = 17;
inline constexpr int32_t MaxBlockSize = 7340032;       // 7 x 1024 x 1024
inline constexpr int32_t DisketteBlockSize = 1447035;  // "Para Diskette": 1.38 MB

// The 17-byte record at the start of the first piece (little-endian).
struct PieceSetHeader {
  static constexpr int32_t kEncodedLength = HeaderSize;
  std::array<uint8_t, 3> Signature{6, 9, 6};
  int32_t PieceCount = 0;
  int32_t SourceSize = 0;
  int32_t CutSize = 0;
  uint8_t Compressed = 0;
  uint8_t HasPassword = 0;

  bool SignatureValid() const { return Signature == std::array<uint8_t, 3>{6, 9, 6}; }
  void EncodeTo(uint8_t out[kEncodedLength]) const;
  static PieceSetHeader DecodeFrom(const uint8_t in[kEncodedLength]);
};

enum SplitResult : uint8_t { SplitOk = 1, SplitFileTooSmall = 5, SplitBlockTooLarge = 51 };
enum JoinResult : uint8_t {
  JoinOk = 1,
  JoinNotPieceSet = 50,
  JoinPieceMissing = 51,
  JoinPasswordCancelled = 52,
  JoinWrongPassword = 53,
};

// Sees every piece's bytes as the splitter writes them (checksums and
// recovery pieces are made this way, without reading the pieces again).
// OnSet comes first, on the split's own thread. Then, in order from one
// other thread, for each piece OnPieceFile (where the writer names one),
// OnPieceBytes one or more times (the first piece's header with `header`
// true, then its data) and OnPieceEnd. An
// observer that wants the set's data as one stream as well (every piece's
// bytes but the first piece's header: for a set cut from the file as it is,
// the file itself) gets it through OnDataBytes, in order, from a second
// thread beside the first: the two may run at the same time. An exception
// stops the split as a failure, before any piece takes its name.
struct SetSummary;
class PieceObserver {
 public:
  virtual ~PieceObserver() = default;
  // The header the set gets and its block size (every piece but the last is
  // min(block, data + header) bytes).
  virtual void OnSet(const SetSummary& set, int64_t blockSize) = 0;
  // Where piece `index` is being written (a temporary file, readable until
  // the split returns), before its first bytes: an observer may read the
  // piece back from it once OnPieceEnd comes. A writer that cannot name a
  // file does not call it.
  virtual void OnPieceFile(int32_t /*index*/, const std::string& /*path*/) {}
  virtual void OnPieceBytes(int32_t index, const uint8_t* bytes, std::size_t size, bool header) = 0;
  virtual void OnPieceEnd(int32_t index) = 0;
  // Asked once, after OnSet: whether OnDataBytes is wanted.
  virtual bool WantsDataStream() const { return false; }
  virtual void OnDataBytes(const uint8_t* /*bytes*/, std::size_t /*size*/) {}
};

struct SplitRequest {
  // The file to cut; with SourceFd, only the stream's name in messages.
  std::string SourcePath;
  // A stream to cut instead of a file (standard input: 0), read to its end.
  // Its length is learned only at the end; the set is the one a file of the
  // same bytes gives. The observer is then not called (see SplitOutcome::
  // SourceDigest). -1: cut SourcePath.
  int SourceFd = -1;
  // The pieces' name: NAME.D01, ... (a file name, never a path). Empty: the
  // source's file name. A stream needs one.
  std::string SetName;
  int64_t BlockSize = DisketteBlockSize;  // above MaxBlockSize: an extended set
  // When above 0, the block is chosen instead (BlockSize is not read) so
  // that the set has exactly this many pieces, every one but the last of
  // the same size, the first piece's header included (BlockForPieces).
  int32_t PieceCount = 0;
  bool Compress = false;
  uint8_t LevelIndex = 0;  // index into StagingLevelTable; read only with Compress
  SecretString Password;   // UTF-8; empty for none
  PieceObserver* Observer = nullptr;  // may be null
  // Where the pieces go: empty for the source's own folder (for a stream,
  // the current folder).
  std::string OutputFolder;
  // A file that fits in one block becomes a set of one piece (two when the
  // header does not fit beside it) instead of SplitFileTooSmall.
  bool AllowSmallSet = false;
  // The pieces stay under their temporary names, staged in
  // SplitOutcome::Pending, for the set's checksum file and recovery pieces
  // to be staged beside them (ProtectPieceSet's and SetProtector::Finish's
  // `into`) and for the caller to commit them all at once (Pending->Commit()).
  // Dropped uncommitted, it removes them: the older set stays as it was.
  bool CommitLater = false;
  // Checked at every block and piece: a cancelled split throws
  // OperationCancelled and leaves nothing behind. May be null.
  const CancelToken* Cancel = nullptr;
  // The digest a version 2 recovery header records of the source (the
  // chunked SHA-256, recovery::ChunkedSha256) is taken as a stream or a file
  // being packed is read, its chunks hashed on every core (SplitOutcome::
  // SourceDigest): a stream cannot be read again for it, a file need not be.
  // Only a set marked packed records one: a set cut as it is gets none (its
  // pieces are its source).
  bool DigestSource = false;
};

// Where an operation reports its progress: a whole number 0..100.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void SetPosition(int percent) = 0;
  virtual void Show() = 0;  // show the current position at once
  // Progress in bytes, for work that counts them: `total` is -1 when it is
  // not known (data from a pipe). A sink that shows a percentage only takes
  // it from the two.
  virtual void SetBytes(int64_t done, int64_t total) {
    if (total > 0) SetPosition(static_cast<int>(static_cast<double>(done) * 100.0 / static_cast<double>(total)));
  }
};

// Asks the user for the password of a set: the text confirmed (UTF-8,
// possibly empty) or std::nullopt for a cancellation.
class PasswordPrompt {
 public:
  virtual ~PasswordPrompt() = default;
  virtual std::optional<std::string> Ask() = 0;
};

// Failures that have no result code: I/O failures, damaged data, and requests
// refused before any work (block sizes below 18 bytes, sources of 2 GiB and
// more, ...). The message names the file and the reason.
class PieceSetError : public std::runtime_error {
 public:
  enum class Kind { Io, DamagedData, Refused };
  PieceSetError(Kind kind, std::string path, const std::string& message)
      : std::runtime_error(message), kind_(kind), path_(std::move(path)) {}
  Kind GetKind() const { return kind_; }
  const std::string& Path() const { return path_; }  // the file concerned, may be empty

 private:
  Kind kind_;
  std::string path_;
};

// A piece file written or read: its path and its size in bytes (the
// first piece's size includes the header).
struct PieceFile {
  std::string Path;
  int64_t Size = 0;
};

// What the header of a set says, whichever record holds it.
struct SetSummary {
  bool Extended = false;
  int32_t PieceCount = 0;
  int64_t SourceSize = 0;
  int64_t CutSize = 0;
  uint8_t Compressed = 0;
  uint8_t HasPassword = 0;
  int64_t Length = HeaderSize;  // bytes before the data in the first piece
};

struct SplitOutcome {
  SplitResult Result = SplitOk;
  std::string Report;  // lines separated by a single '\r'; meaningful with SplitOk
  // With SplitOk: the header written, the block size cut at, and every
  // piece, in order.
  SetSummary Header;
  int64_t BlockSize = 0;
  std::vector<PieceFile> Pieces;
  // With SplitRequest::CommitLater: the pieces, staged (their paths above
  // are the names they take with the commit).
  std::shared_ptr<SetTransaction> Pending;
  // Pieces of an older, longer set of the same name that follow the new
  // set's last piece (paths, in order). Left alone: the joiner goes by the
  // header's piece count; the user may remove them.
  std::vector<std::string> StalePieces;
  // With SplitRequest::DigestSource, for a set marked packed: the chunked
  // digest of the source's bytes (for ProtectPieceSet).
  std::optional<std::array<uint8_t, 32>> SourceDigest;
};
struct JoinOutcome {
  JoinResult Result = JoinOk;
  std::string Report;  // with JoinPieceMissing after a failed repair: every bad piece
  // With JoinNotPieceSet: the file and why it is not where a set starts,
  // one line worded by the request's Words.
  std::string Why;
  std::vector<std::string> Rebuilt;  // pieces rebuilt from recovery pieces first
  // Files beside the set that the repair did not use (recovery pieces or a
  // checksum file of another set), one note each, worded by the request's Words.
  std::vector<std::string> Notes;
  // With JoinOk: the header read, the rebuilt file and the pieces glued.
  SetSummary Header;
  std::string RebuiltPath;  // with Streamed, the file's name: no file was made
  bool Streamed = false;    // the bytes went to the request's Output
  std::vector<PieceFile> Pieces;
  // A numbered set made by another tool (foreign_set.h): the checksum file
  // that named it, when one did, and whose every checksum matched.
  bool Foreign = false;
  std::string ChecksumPath;
  std::string ChecksumMethod;  // "SHA-256", "MD5", "CRC-32"
  // With JoinOk: what proved the rebuilt bytes beyond the pieces' sizes:
  // every piece against the SHA-256 the set's records give it, every block
  // of a packed set against its CRC-32, the rebuilt file against the
  // digest recorded for the source.
  struct Proof {
    bool Pieces = false;
    bool Blocks = false;
    bool Source = false;
  } Checked;
};

// A join with its choices spelled out.
struct JoinRequest {
  std::string FirstPiecePath;
  // Where the rebuilt file goes (with its temporary file): empty for the
  // folder of the pieces.
  std::string OutputFolder;
  // False: an existing file of the rebuilt file's name is never replaced
  // (PieceSetError, Refused, naming it).
  bool Replace = true;
  // A set with checksums is always checked first (see repair.h): with
  // Repair, lost or damaged pieces are rebuilt from the set's recovery
  // pieces when they suffice; without, damage stops the join.
  bool Repair = true;
  // Where the rebuilt bytes go instead of a file (standard output, a pipe);
  // null for the file. No file is made then (OutputFolder and Replace are
  // not used), and what was written cannot be taken back: after a failure
  // the stream holds the bytes written before it, which the caller says.
  // Pieces known to be damaged are rebuilt or refused before the first byte.
  ByteStream* Output = nullptr;
  // The language of the outcome's Report, and of the repair's failure when
  // the recovery pieces do not suffice (the list of bad pieces): the
  // window's texts unless a front end gives its own.
  Translator Words = ClassicText;
};

// Splits request.SourcePath (or the stream request.SourceFd) into a piece
// set beside it (or in request.OutputFolder). `progress` may be null.
// Every piece is written under a temporary name and takes its own name only
// once the whole set is complete and flushed to the disk, in one commit
// (transaction.h) in which an older set's checksum file and recovery pieces
// go: an older set of the same name is untouched until then (see
// SplitRequest::CommitLater for a set protected as it is split). Throws
// PieceSetError for failures without a result code; then nothing is left
// behind (the temporary files are removed, an older set is as it was).
SplitOutcome SplitFile(const SplitRequest& request, ProgressSink* progress);

// Rebuilds the file of the set whose first piece is `firstPiecePath`.
// `prompt` may be null (a set with a password is then cancelled).
// Throws PieceSetError for failures without a result code; the user's
// existing file is then untouched and no partial file is left.
// `cancel` (may be null) is checked at every piece and block: a cancelled
// join throws OperationCancelled, with no rebuilt or temporary file left.
// `progress` (may be null) runs 0..100 while the pieces are glued, and for
// a packed set once more while the blocks are unpacked.
JoinOutcome JoinPieceSet(const std::string& firstPiecePath, PasswordPrompt* prompt,
                         const CancelToken* cancel = nullptr, ProgressSink* progress = nullptr);
JoinOutcome JoinPieceSet(const JoinRequest& request, PasswordPrompt* prompt, const CancelToken* cancel = nullptr,
                         ProgressSink* progress = nullptr);
// With `repair`, missing or damaged pieces are first rebuilt from the set's
// recovery pieces when they suffice; without, damage that the set's
// checksums show stops the join (see repair.h).
JoinOutcome JoinPieceSet(const std::string& firstPiecePath, PasswordPrompt* prompt, bool repair);

// Where a join writes the rebuilt file of the set chosen by
// `firstPiecePath`: beside it, or in `outputFolder` when not empty.
std::string RebuiltFilePathIn(const std::string& firstPiecePath, const std::string& outputFolder);

// Names. Splitter: the source's file name + ".D01" ... ".D09", ".D10" ...
std::string PieceSuffix(int32_t index);                                   // ".D01", ".D100"
std::string PieceName(const std::string& sourceFileName, int32_t index);  // splitter's rule
// Joiner: the chosen path with its extension (from its last '.') replaced.
std::string JoinPiecePath(const std::string& chosenPath, int32_t index);
// Joiner: the rebuilt file's path (the chosen path less its last 4 characters).
std::string RebuiltFilePath(const std::string& chosenPath);

// The block that cuts `cutSize` bytes, behind a first piece's header of
// `headerLength` bytes, into exactly `pieces` pieces, every one but the last
// a block long: the smallest such block (the last piece then as large as it
// can be). When no block gives that count, `Fewer` and `More` are the counts
// nearest to it (More 0 when there are none above: a block holds the header
// and a byte at least).
struct PieceCountFit {
  bool Exact = false;
  int64_t Block = 0;
  int64_t Fewer = 0;
  int64_t More = 0;
};
PieceCountFit BlockForPieces(int64_t cutSize, int64_t headerLength, int64_t pieces);

// bytes / 1024 / 1024 with two decimals, right-aligned in 7 characters;
// an exact tie rounds away from zero.
std::string FormatMegabytes(int64_t bytes);

}  // namespace partexa
