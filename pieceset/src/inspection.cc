// Looking at a set without rebuilding it: a test decodes everything a join
// would, a description reads only the headers.
#include "partexa/pieceset/inspection.h"

#include <algorithm>

#include "cleanup.h"
#include "partexa/container/format.h"
#include "partexa/container/levels.h"
#include "partexa/pieceset/join_steps.h"
#include "partexa/platform/file.h"
#include "partexa/platform/memory.h"
#include "set_steps.h"

namespace partexa {

JoinResult TestPieceSet(const std::string& firstPiecePath, PasswordPrompt* prompt, const CancelToken* cancel,
                        ProgressSink* progress, bool dataChecked) {
  LocatedPieceSet set;
  SecretString password;
  JoinResult prepared = detail::FindSet(firstPiecePath, set);
  // The digests proved every byte of a set stored as it is.
  if (prepared == JoinOk && dataChecked && set.Header.Compressed == 0) return JoinOk;
  if (prepared == JoinOk) prepared = detail::AskPassword(set, prompt, password);
  if (prepared != JoinOk) return prepared;
  try {
    if (detail::RebuildSetData(set, password.Str(), nullptr, cancel, progress) == UnstageOutcome::OpenFailed) {
      return JoinWrongPassword;
    }
  } catch (...) {
    detail::RethrowAsPieceSetError(firstPiecePath);
  }
  return JoinOk;
}

namespace {

// Looks for every piece the header names (up to kMaxDescribedPieces).
void ListPieces(const std::string& chosenPath, int64_t chosenSize, PieceSetDescription& d) {
  PieceFinder finder;
  const int32_t examined = std::min(d.Header.PieceCount, kMaxDescribedPieces);
  d.Truncated = examined < d.Header.PieceCount;
  d.Pieces.reserve(static_cast<std::size_t>(examined));
  d.Pieces.push_back(PieceDescription{chosenPath, true, chosenSize, ExpectedPieceSize(d.Header, 1)});
  for (int32_t i = 2; i <= examined; ++i) {
    PieceDescription p;
    p.Path = JoinPiecePath(chosenPath, i);
    p.Expected = ExpectedPieceSize(d.Header, i);
    if (std::string found = finder.Find(p.Path); !found.empty()) p.Path = std::move(found);
    p.Size = FileSizeOf(p.Path);
    p.Present = p.Size >= 0;
    d.Pieces.push_back(std::move(p));
  }
}

// The container header: the first 128 bytes of the set's data, which may
// run over several small pieces. Gives the bytes read (fewer at a missing
// piece or the end of the data), or -1 when a piece cannot be read.
int32_t ReadContainerHead(const PieceSetDescription& d, uint8_t (&head)[TPLXContainerHeader::kEncodedLength]) {
  int32_t have = 0;
  try {
    for (std::size_t i = 0; i < d.Pieces.size() && have < TPLXContainerHeader::kEncodedLength; ++i) {
      if (!d.Pieces[i].Present) break;
      FileStream piece(d.Pieces[i].Path, fmOpenRead | fmShareDenyWrite);
      piece.Seek64(i == 0 ? d.Header.Length : 0, SeekOrigin::Beginning);
      const int32_t got = piece.Read(head + have, TPLXContainerHeader::kEncodedLength - have);
      if (got <= 0) break;
      have += got;
    }
  } catch (const FileError&) {
    return -1;
  }
  return have;
}

// What the container header says, when it could be read in full, or when
// the data was read to its end (then the data is too short to be a
// container: plain bytes).
std::optional<ContainerDescription> DescribeContainer(const PieceSetDescription& d) {
  uint8_t head[TPLXContainerHeader::kEncodedLength];
  const int32_t have = ReadContainerHead(d, head);
  if (have < 0) return std::nullopt;
  const bool complete = have == TPLXContainerHeader::kEncodedLength;
  const bool lastReached = complete || (!d.Truncated && std::all_of(d.Pieces.begin(), d.Pieces.end(),
                                                                     [](const auto& p) { return p.Present; }));
  if (!lastReached) return std::nullopt;
  ContainerDescription c;
  if (complete) {
    TPLXContainerHeader h;
    h.DecodeFrom(head);
    c.IsContainer = h.DescribesContainer();
    if (c.IsContainer) {
      c.Level = h.level;
      c.BlockSize = h.blockSize;
      c.BlockCount = h.blockCount;
      c.Protected = h.IsEncrypted();
    }
  }
  return c;
}

}  // namespace

JoinResult DescribePieceSet(const std::string& chosenPath, PieceSetDescription& d) {
  d = PieceSetDescription{};
  int64_t chosenSize = 0;
  if (detail::ReadChosenHeader(chosenPath, d.Header, chosenSize) != JoinOk) return JoinNotPieceSet;
  ListPieces(chosenPath, chosenSize, d);
  if (d.Header.Compressed != 0) d.Container = DescribeContainer(d);
  return JoinOk;
}

}  // namespace partexa
