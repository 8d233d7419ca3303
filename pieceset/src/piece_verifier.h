// Checking each piece of a set against its recorded SHA-256 while a join
// reads it: the bytes the reader hands on are hashed as they pass, so a
// sound set is read once, and the pieces are hashed side by side on worker
// threads (one piece's digest is one stream; the set's is not).
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "partexa/pieceset/join_steps.h"
#include "partexa/recovery/sha256.h"
#include "set_reader.h"

namespace partexa {
class CancelToken;
}

namespace partexa::detail {

// Watches a SetReader (as its observer) and hashes every piece whose
// digest is known, the whole file, the first piece's header included. A
// byte the reader hands on is hashed from the reader's own buffer when it
// follows what was hashed before (a small gap, a block's record between
// two payloads, is read again from the piece); reads that jump ahead (a
// container's walk over its block records) are left, and whatever was not
// handed on is read from the piece at the end. The bytes waiting to be
// hashed are bounded: beyond the bound the reader is never held up, the
// piece is read again instead. The hashing runs on a WorkerPool, one job
// at a time for each piece.
// Raised from the reader's read once a piece is known not to match: the
// rest of the set need not be read. Not a PieceSetError: the join decides
// what it means (a repair, or the damage named).
class BadPieceFound : public std::exception {
 public:
  explicit BadPieceFound(std::size_t piece) : piece_(piece) {}
  const char* what() const noexcept override { return "a piece does not match its checksum"; }
  std::size_t Piece() const { return piece_; }  // 0-based

 private:
  std::size_t piece_;
};

class PieceVerifier : public PieceReadObserver {
 public:
  // `expected[i]`: the digest piece i (0-based) must have; nullopt: not
  // checked. `threads`: hashing threads, at least 1.
  PieceVerifier(const LocatedPieceSet& set, std::vector<std::optional<recovery::Digest>> expected, int threads);
  // Stops the threads (a chunk being hashed is finished first).
  ~PieceVerifier() override;
  PieceVerifier(const PieceVerifier&) = delete;
  PieceVerifier& operator=(const PieceVerifier&) = delete;

  // Throws BadPieceFound once a piece was found not to match.
  void OnPieceRead(std::size_t piece, int64_t fileOffset, const uint8_t* bytes, std::size_t size) override;
  // A piece read through to its end is hashed to its end and compared.
  void OnPieceLeft(std::size_t piece) override;

  // The first piece (0-based) found not to match so far, if any: a join
  // may stop there instead of reading on.
  std::optional<std::size_t> FirstBad() const;

  // Hashes what is left of every checked piece (what the reader did not
  // hand on, read from the piece), waits for every digest, and gives the
  // pieces that do not match, in order. `hashed` (may be empty) is told
  // the bytes hashed so far, a few times a second; `cancel` is checked as
  // often (OperationCancelled). A piece that cannot be read any more is
  // FileError; one whose size changed does not match.
  std::vector<std::size_t> Finish(const CancelToken* cancel, const std::function<void(int64_t)>& hashed = {});

  // The bytes of the pieces that are checked, their whole files.
  int64_t CheckedBytes() const { return checkedBytes_; }

 private:
  struct State;
  std::unique_ptr<State> s_;
  int64_t checkedBytes_ = 0;
};

}  // namespace partexa::detail
