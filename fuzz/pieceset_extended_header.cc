// Purpose: hostile extended piece-set headers. The input is decoded as it
// is and, when it starts with the signature, once more with its CRC made
// right, so that mutations reach the checks behind the CRC. A header that
// decodes must encode to the same bytes and describe a set whose pieces
// add up: the joiner relies on both. Never a crash, a hang or a read past
// the input.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "partexa/pieceset/set_header.h"

namespace {

using partexa::ExtendedPieceSetHeader;

void Check(const uint8_t* data, size_t size) {
  ExtendedPieceSetHeader h;
  if (ExtendedPieceSetHeader::DecodeFrom(data, size, h) != ExtendedPieceSetHeader::Decoded::Ok) return;
  const std::vector<uint8_t> again = h.Encode();
  if (again.size() > size || std::memcmp(again.data(), data, again.size()) != 0) std::abort();
  const int64_t length = h.EncodedLength();
  if (h.BlockSize <= length || h.PieceCount < 1) std::abort();
  if (ExtendedPieceSetHeader::PiecesFor(h.CutSize, length, h.BlockSize) != h.PieceCount) std::abort();
  const int64_t last = h.CutSize + length - int64_t{h.PieceCount - 1} * h.BlockSize;
  if (last < 1 || last > h.BlockSize) std::abort();
  int64_t plain = 0, stored = 0;
  for (const auto& s : h.Segments) {
    plain += s.PlainSize;
    stored += s.StoredSize;
  }
  if (h.Compressed && (plain != h.SourceSize || stored != h.CutSize)) std::abort();
  if (!h.Compressed && (h.HasPassword || h.CutSize != h.SourceSize || !h.Segments.empty())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Check(data, size);
  if (!ExtendedPieceSetHeader::HasSignature(data, size) || size < ExtendedPieceSetHeader::kFixedLength) return 0;
  uint32_t segments = 0;
  std::memcpy(&segments, data + 12, 4);  // little-endian hosts only: a fuzz harness
  if (segments > ExtendedPieceSetHeader::kMaxSegments) return 0;
  const auto length = static_cast<size_t>(ExtendedPieceSetHeader::EncodedLengthFor(segments));
  if (size < length) return 0;
  std::vector<uint8_t> sealed(data, data + size);
  const auto crc = static_cast<uint32_t>(crc32(0, sealed.data(), static_cast<uInt>(length - 4)));
  for (int k = 0; k < 4; ++k) sealed[length - 4 + static_cast<size_t>(k)] = static_cast<uint8_t>(crc >> (8 * k));
  Check(sealed.data(), sealed.size());
  return 0;
}
