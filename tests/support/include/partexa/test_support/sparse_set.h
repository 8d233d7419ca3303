// A set of many GiB that takes no room: an extended first piece and pieces
// of 1 GiB whose bytes are holes, with a checksum file of made-up digests
// (every piece then reads as damaged, once it is read to its end).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "partexa/pieceset/set_header.h"
#include "partexa/platform/file.h"
#include "partexa/recovery/checksum_file.h"

namespace partexa::test_support {

// Writes NAME.D01 ... NAME.D<pieces> and NAME.sha256 in `folder` (with its
// trailing '/').
inline void MakeSparseSet(const std::string& folder, const std::string& name, int32_t pieces) {
  constexpr int64_t kGiB = int64_t{1} << 30;
  ExtendedPieceSetHeader h;
  h.PieceCount = pieces;
  h.BlockSize = kGiB;
  h.SourceSize = h.CutSize = pieces * kGiB - h.EncodedLength();
  std::string sums;
  for (int32_t i = 1; i <= pieces; ++i) {
    const std::string piece = name + PieceSuffix(i);
    FileStream f(folder + piece, fmCreate);
    if (i == 1) {
      const std::vector<uint8_t> head = h.Encode();
      f.WriteBuffer(head.data(), static_cast<int32_t>(head.size()));
    }
    f.SetSize64(kGiB);
    sums += recovery::FormatChecksumLine({piece, recovery::Digest{}});
  }
  FileStream out(folder + name + ".sha256", fmCreate);
  out.WriteBuffer(sums.data(), static_cast<int32_t>(sums.size()));
}

}  // namespace partexa::test_support
