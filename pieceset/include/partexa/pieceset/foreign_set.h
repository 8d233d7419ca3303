// Numbered sets made by other tools: NAME.001, NAME.002, ... (digits of any
// width, counted from 0 or 1) and the suffixes of GNU split, NAME.aa,
// NAME.ab, ... and with -d NAME.00, NAME.01, ..., which grow wider once the
// last letter or digit leads (NAME.yz, then NAME.zaaa; NAME.89, then
// NAME.9000). Such parts carry no header: they are glued in order into NAME.
// Nothing in them says how many there are, so the set is the run of parts
// found beside the first, which must have no gap. A checksum file beside
// them (NAME.sha256, NAME.md5, NAME.sfv) that names NAME or the parts is
// checked as the parts are read.
//
// Our own sets are never taken for one of these: a file is looked at as a
// part only when it does not start with a piece set's header, and only by
// its name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "partexa/pieceset/pieceset.h"
#include "partexa/platform/stream.h"

namespace partexa {

class CancelToken;

// How a part's suffix counts.
struct ForeignNumbering {
  enum class Style : uint8_t { Digits, Letters };
  Style style = Style::Digits;
  int width = 0;  // of the first part's suffix
  int start = 0;  // Digits: the first part's number, 0 or 1
  bool widened = false;  // the parts found grow wider (NAME.zaaa, NAME.9000)
  // The 0-based index of the part with this suffix, or -1 when the suffix
  // is no part's of this numbering.
  int64_t IndexOf(std::string_view suffix) const;
  // The suffix of the part with this index.
  std::string SuffixOf(int64_t index) const;
};

// What a checksum file beside a set says of it.
struct ForeignChecksums {
  enum class Method : uint8_t { Sha256, Md5, Crc32 };
  std::string Path;  // the checksum file
  Method method = Method::Sha256;
  std::string Whole;                                  // lower-case hex for NAME; "" when not named
  std::vector<std::pair<std::size_t, std::string>> Parts;  // part index, lower-case hex
};
// "SHA-256", "MD5", "CRC-32".
const char* MethodName(ForeignChecksums::Method method);

struct ForeignSet {
  ForeignNumbering numbering;
  std::string Stem;                  // the parts' path less "." and the suffix: NAME
  std::vector<PieceFile> Parts;      // every part up to the last one found, in order
  std::vector<std::string> Missing;  // the parts missing inside that run, by path (at most kMaxNamedMissing)
  int64_t MissingCount = 0;
  std::optional<ForeignChecksums> Checksums;

  static constexpr std::size_t kMaxNamedMissing = 20;
  int64_t Size() const;
};

enum class ForeignName { None, FirstPart, LaterPart };

// Whether `path` is named as a part of a numbered set whose parts are there
// (at least two, the first among them or not). FirstPart fills `set` (with
// its checksum file, when one names the set); LaterPart gives in `first`
// the first part's path (as found, or as it would be named). None for any
// other name. PieceSetError (Refused) when two files claim the same part
// (NAME.za and NAME.zaaa). Without `checksums`, no checksum file is read.
ForeignName FindForeignSet(const std::string& path, ForeignSet& set, std::string* first = nullptr,
                           bool checksums = true);

// Whether `path` is the first part of a numbered set whose parts are there
// (FindForeignSet's FirstPart; false whenever that cannot be told).
bool IsForeignFirstPart(const std::string& path);

// Where the set's file is rebuilt: NAME beside the parts, or in
// `outputFolder` when not empty.
std::string ForeignRebuiltPath(const ForeignSet& set, const std::string& outputFolder);

// What reading the parts found.
struct ForeignCheck {
  int64_t Bytes = 0;
  bool Verified = false;  // every checksum the file holds for the set matched
};

// Reads every part in order onto `out` (null: reads only), checking the
// checksums of set.Checksums as the bytes pass. A part that changed size
// since it was found, or a checksum that differs, is PieceSetError
// (DamagedData) naming the part or the set. `cancel` and `progress` (bytes)
// may be null.
ForeignCheck ReadForeignSet(const ForeignSet& set, ByteStream* out, const CancelToken* cancel,
                            ProgressSink* progress);

// The lines naming the missing parts ("Missing:", then one part a line,
// separated by '\r').
std::string MissingPartsReport(const ForeignSet& set, Translator translate);

// Joins the set whose first part is request.FirstPiecePath into NAME, as
// JoinPieceSet does for a set of ours: nothing written before the numbering
// is found complete (JoinPieceMissing, Report naming the missing parts),
// an existing file replaced only with request.Replace and only once the
// new one is complete and checked.
JoinOutcome JoinForeignSet(const JoinRequest& request, const CancelToken* cancel = nullptr,
                           ProgressSink* progress = nullptr);

}  // namespace partexa
