// Rebuilding a file from its piece set.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "cleanup.h"
#include "partexa/pieceset/join_steps.h"
#include "partexa/pieceset/pieceset.h"
#include "partexa/pieceset/repair.h"
#include "partexa/pieceset/staging.h"
#include "partexa/platform/atomic_file.h"
#include "partexa/platform/file.h"
#include "partexa/platform/memory.h"

namespace partexa {

namespace {

using Kind = PieceSetError::Kind;

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

// Finds pieces in one folder; the folder is listed once, when a name is
// first missed, since sets copied through other systems may have every
// piece under another case.
class PieceFinder {
 public:
  std::string Find(const std::string& path) {
    if (FileExists(path)) return path;
    const std::string folder = ExtractFilePath(path);
    const std::string name = ExtractFileName(path);
    if (!listed_ || folder != folder_) List(folder);
    std::string found;
    for (const std::string& entry : entries_) {
      if (!EqualIgnoringCase(entry, name) || !FileExists(folder + entry)) continue;
      if (!found.empty()) {
        throw PieceSetError(Kind::Refused, path,
                            path + ": several files have this name without regard to case (" + found + ", " +
                                folder + entry + "); keep only one of them");
      }
      found = folder + entry;
    }
    return found;
  }

 private:
  void List(const std::string& folder) {
    listed_ = true;
    folder_ = folder;
    entries_.clear();
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()), ::closedir);
    if (!dir) return;
    while (const dirent* e = ::readdir(dir.get())) entries_.emplace_back(e->d_name);
  }

  bool listed_ = false;
  std::string folder_;
  std::vector<std::string> entries_;
};

std::string Describe(int32_t index) { return "piece " + std::to_string(index); }

// A password held only as long as it is needed.
struct WipedText {
  std::string text;
  WipedText() = default;
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  ~WipedText() { SecureWipe(text); }
};

// Glues the set into a new temporary file and unpacks it through the
// container onto `out` (null: checks only). The temporary file is removed
// whatever the outcome.
UnstageOutcome UnpackSet(const LocatedPieceSet& set, const std::string& password, ByteStream* out,
                         std::string* report) {
  UniqueFile temp = CreateTempFile("join");
  detail::FilesToRemove cleanup;
  cleanup.Add(temp.path);
  {
    FileStream joined(std::move(temp.fd), temp.path, true);
    GluePieces(set, &joined, report);
    joined.Close();
  }
  UnstageExpectations expect;
  expect.SourceSize = set.Header.SourceSize;
  expect.Protected = set.Header.HasPassword != 0;
  expect.Pieces = &set;
  return UnstageContainer(temp.path, password, out, expect);
}

// Finds a set and checks its pieces, as a join and a test of a set begin.
JoinResult FindSet(const std::string& firstPiecePath, LocatedPieceSet& set) {
  const JoinResult found = LocatePieceSet(firstPiecePath, set);
  if (found == JoinOk) CheckPieceSizes(set);
  return found;
}

// Asks for the password of a set that has one: JoinPasswordCancelled, or
// JoinOk with the password as the container takes it.
JoinResult AskPassword(const LocatedPieceSet& set, PasswordPrompt* prompt, WipedText& password) {
  if (set.Header.HasPassword != 0) {
    std::optional<std::string> answer = prompt ? prompt->Ask() : std::nullopt;
    if (!answer) return JoinPasswordCancelled;
    WipedText utf8;
    utf8.text = *answer;
    SecureWipe(*answer);
    // An uncompressed set carries no protected data: the password has no use.
    if (set.Header.Compressed != 0) password.text = PasswordBytes(utf8.text, kMaxJoinPasswordLength);
  }
  return JoinOk;
}

}  // namespace

std::string FindPieceFile(const std::string& path) { return PieceFinder().Find(path); }

JoinResult LocatePieceSet(const std::string& chosenPath, LocatedPieceSet& set) {
  set = LocatedPieceSet{};
  detail::RefuseNonRegularFile(chosenPath);
  try {
    FileStream chosen(chosenPath, fmOpenRead | fmShareDenyWrite);
    const int64_t size = chosen.GetSize();
    if (size < HeaderSize) return JoinNotPieceSet;
    uint8_t bytes[PieceSetHeader::kEncodedLength];
    chosen.ReadBuffer(bytes, HeaderSize);
    set.Header = PieceSetHeader::DecodeFrom(bytes);
    if (!set.Header.SignatureValid() || set.Header.PieceCount < 1) return JoinNotPieceSet;
    set.PiecePaths.push_back(chosenPath);
    set.PieceSizes.push_back(size);
  } catch (const StreamError&) {
    throw PieceSetError(Kind::Io, chosenPath, chosenPath + ": the file changed while it was being read");
  } catch (...) {
    detail::RethrowAsPieceSetError(chosenPath);
  }
  PieceFinder finder;
  for (int32_t i = 2; i <= set.Header.PieceCount; ++i) {
    const std::string path = finder.Find(JoinPiecePath(chosenPath, i));
    const int64_t size = path.empty() ? -1 : FileSizeOf(path);
    if (size < 0) return JoinPieceMissing;
    set.PiecePaths.push_back(path);
    set.PieceSizes.push_back(size);
  }
  return JoinOk;
}

void CheckPieceSizes(const LocatedPieceSet& set) {
  const PieceSetHeader& h = set.Header;
  const std::string& first = set.PiecePaths.front();
  if (h.Compressed == 0 && h.HasPassword != 0) {
    // Only a container can be protected: any password would "open" such a set.
    throw PieceSetError(Kind::DamagedData, first,
                        first + ": damaged header: the set says it has a password, but its data is stored "
                                "without a container, which cannot be protected");
  }
  if (h.Compressed == 0 && h.CutSize != h.SourceSize) {
    throw PieceSetError(Kind::DamagedData, first,
                        first + ": damaged header: an uncompressed set of " + std::to_string(h.SourceSize) +
                            " bytes says it holds " + std::to_string(h.CutSize) + " bytes");
  }
  int64_t data = -HeaderSize;
  for (std::size_t i = 0; i < set.PiecePaths.size(); ++i) {
    const int64_t size = set.PieceSizes[i];
    if (size < 0 || size > MaxBlockSize) {
      const std::string& path = set.PiecePaths[i];
      throw PieceSetError(Kind::DamagedData, path,
                          path + ": " + Describe(static_cast<int32_t>(i + 1)) + " is " + std::to_string(size) +
                              " bytes, more than the largest block (" + std::to_string(MaxBlockSize) +
                              " bytes)");
    }
    data += size;
  }
  if (data != h.CutSize) {
    const std::string& last = set.PiecePaths.back();
    throw PieceSetError(Kind::DamagedData, last,
                        last + ": the set is " + (data < h.CutSize ? "incomplete" : "damaged") + ": its " +
                            std::to_string(set.PiecePaths.size()) + " pieces hold " + std::to_string(data) +
                            " bytes of data, its header says " + std::to_string(h.CutSize) +
                            "; the last piece is truncated or does not belong to the set");
  }
}

int64_t GluePieces(const LocatedPieceSet& set, ByteStream* out, std::string* report) {
  const int64_t largest = *std::max_element(set.PieceSizes.begin(), set.PieceSizes.end());
  if (largest < 0 || largest > MaxBlockSize) CheckPieceSizes(set);  // names the piece
  // One more byte than the largest piece: a piece that grew is noticed.
  std::vector<uint8_t> buffer;
  if (dynamic_cast<FileStream*>(out) == nullptr) buffer.resize(static_cast<std::size_t>(largest) + 1);
  int64_t total = 0;
  std::string path;
  try {
    for (std::size_t i = 0; i < set.PiecePaths.size(); ++i) {
      path = set.PiecePaths[i];
      const int64_t skip = i == 0 ? HeaderSize : 0;
      const int64_t expected = set.PieceSizes[i] - skip;
      FileStream piece(path, fmOpenRead | fmShareDenyWrite);
      ::posix_fadvise(piece.Handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
      int64_t got;
      if (auto* file = dynamic_cast<FileStream*>(out)) {
        // File to file: the kernel copies, and a piece that changed shows in
        // its size.
        got = CopyFileRange(piece, skip, *file, expected);
        if (piece.GetSize() != set.PieceSizes[i]) got = -1;
        // Let the disk take the data while the next piece is copied.
        if (got > 0) ::sync_file_range(file->Handle(), file->Position() - got, got, SYNC_FILE_RANGE_WRITE);
      } else {
        piece.Seek64(skip, SeekOrigin::Beginning);
        got = piece.Read(buffer.data(), static_cast<int32_t>(expected + 1));
        if (got == expected && out) out->WriteBuffer(buffer.data(), static_cast<int32_t>(got));
      }
      if (got != expected) {
        throw PieceSetError(Kind::DamagedData, path,
                            path + ": " + Describe(static_cast<int32_t>(i + 1)) +
                                " changed while the set was being joined");
      }
      piece.Close();
      path.clear();
      total += got;
      if (report) {
        *report += "   " + ExtractFileName(set.PiecePaths[i]) + " Size : " + FormatMegabytes(got) + " MB\r";
      }
    }
  } catch (...) {
    detail::RethrowAsPieceSetError(path);
  }
  if (total != set.Header.CutSize) CheckPieceSizes(set);
  if (total != set.Header.CutSize) {
    const std::string& last = set.PiecePaths.back();
    throw PieceSetError(Kind::DamagedData, last, last + ": the set changed while it was being joined");
  }
  return total;
}

JoinOutcome JoinPieceSet(const std::string& firstPiecePath, PasswordPrompt* prompt, bool repair) {
  JoinOutcome outcome;
  // Lost or damaged pieces are rebuilt first when the set has recovery pieces.
  if (repair && RepairBeforeJoin(firstPiecePath, outcome.Rebuilt, outcome.Report) != JoinOk) {
    outcome.Result = JoinPieceMissing;
    return outcome;
  }
  outcome.Report.clear();
  LocatedPieceSet set;
  WipedText password;
  outcome.Result = FindSet(firstPiecePath, set);
  if (outcome.Result != JoinOk) return outcome;

  const std::string rebuilt = RebuiltFilePath(firstPiecePath);
  if (ExtractFileName(rebuilt).empty() ||
      std::find(set.PiecePaths.begin(), set.PiecePaths.end(), rebuilt) != set.PiecePaths.end()) {
    throw PieceSetError(Kind::Refused, firstPiecePath,
                        firstPiecePath + ": no file name is left for the rebuilt file once the piece's "
                                         "4-character suffix is removed; rename the pieces to NAME.D01, NAME.D02, ...");
  }
  outcome.Result = AskPassword(set, prompt, password);
  if (outcome.Result != JoinOk) return outcome;

  const PieceSetHeader& h = set.Header;
  std::string body = "NroBloques : " + std::to_string(h.PieceCount) + "\r";
  body += "SizeOriginal : " + FormatMegabytes(h.SourceSize) + " MB\r";
  body += "Compress Size : " + FormatMegabytes(h.CutSize) + " MB\r";
  body += h.Compressed ? "Comprimido [SI]\r" : "Comprimido [NO]\r";
  body += h.HasPassword ? "Password [SI]\r" : "Password [NO]\r";
  body += "BLOQUES :\r";

  // The rebuilt file is written under a temporary name beside its target
  // and renamed over it only once complete: a failure leaves the existing
  // file untouched.
  try {
    AtomicFile out(rebuilt);
    if (h.Compressed == 0) {
      GluePieces(set, &out.Stream(), &body);
    } else if (UnpackSet(set, password.text, &out.Stream(), &body) == UnstageOutcome::OpenFailed) {
      outcome.Result = JoinWrongPassword;
      return outcome;  // no rebuilt file; both temporary files are removed
    }
    out.Finish();
  } catch (...) {
    detail::RethrowAsPieceSetError(rebuilt);
  }
  outcome.Report = "La union concluyo CORRECTAMENTE.\r\rArchivo : " + ExtractFileName(rebuilt) + "\r" + body;
  return outcome;
}

JoinResult TestPieceSet(const std::string& firstPiecePath, PasswordPrompt* prompt) {
  LocatedPieceSet set;
  WipedText password;
  JoinResult prepared = FindSet(firstPiecePath, set);
  if (prepared == JoinOk) prepared = AskPassword(set, prompt, password);
  if (prepared != JoinOk) return prepared;
  try {
    if (set.Header.Compressed == 0) {
      GluePieces(set, nullptr, nullptr);
    } else if (UnpackSet(set, password.text, nullptr, nullptr) == UnstageOutcome::OpenFailed) {
      return JoinWrongPassword;
    }
  } catch (...) {
    detail::RethrowAsPieceSetError(firstPiecePath);
  }
  return JoinOk;
}

}  // namespace partexa
