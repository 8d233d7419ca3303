// The header record, piece names, the megabyte format and the block that
// cuts a file into a number of pieces.
#include <algorithm>
#include <cstdio>

#include "partexa/pieceset/pieceset.h"
#include "partexa/platform/coding.h"
#include "partexa/platform/file.h"

namespace partexa {

void PieceSetHeader::EncodeTo(uint8_t out[kEncodedLength]) const {
  out[0] = Signature[0];
  out[1] = Signature[1];
  out[2] = Signature[2];
  StoreLE32s(out + 3, PieceCount);
  StoreLE32s(out + 7, SourceSize);
  StoreLE32s(out + 11, CutSize);
  out[15] = Compressed;
  out[16] = HasPassword;
}

PieceSetHeader PieceSetHeader::DecodeFrom(const uint8_t in[kEncodedLength]) {
  PieceSetHeader h;
  h.Signature = {in[0], in[1], in[2]};
  h.PieceCount = LoadLE32s(in + 3);
  h.SourceSize = LoadLE32s(in + 7);
  h.CutSize = LoadLE32s(in + 11);
  h.Compressed = in[15];
  h.HasPassword = in[16];
  return h;
}

std::string PieceSuffix(int32_t index) {
  return (index >= 1 && index <= 9 ? ".D0" : ".D") + std::to_string(index);
}

std::string PieceName(const std::string& sourceFileName, int32_t index) {
  return sourceFileName + PieceSuffix(index);
}

std::string JoinPiecePath(const std::string& chosenPath, int32_t index) {
  // The extension is looked for in the file name only, never in a folder.
  const std::size_t slash = chosenPath.find_last_of('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = chosenPath.find_last_of('.');
  const std::size_t stem = dot == std::string::npos || dot < nameStart ? chosenPath.size() : dot;
  const std::string suffix = PieceSuffix(index);  // short: no allocation of its own
  std::string path;
  path.reserve(stem + suffix.size());
  path.append(chosenPath, 0, stem).append(suffix);
  return path;
}

std::string RebuiltFilePath(const std::string& chosenPath) {
  return chosenPath.size() <= 4 ? std::string() : chosenPath.substr(0, chosenPath.size() - 4);
}

PieceCountFit BlockForPieces(int64_t cutSize, int64_t headerLength, int64_t pieces) {
  const int64_t total = cutSize + headerLength;  // at least the header: never 0
  const auto count = [total](int64_t block) { return (total - 1) / block + 1; };
  PieceCountFit fit;
  if (pieces < 1) return fit;
  // The smallest block that makes no more than `pieces`; a smaller one makes more.
  fit.Block = std::max(headerLength + 1, (total - 1) / pieces + 1);
  fit.Exact = count(fit.Block) == pieces;
  if (!fit.Exact) {
    fit.Fewer = count(fit.Block);
    fit.More = fit.Block - 1 > headerLength ? count(fit.Block - 1) : 0;
  }
  return fit;
}

std::string FormatMegabytes(int64_t bytes) {
  // Hundredths of a megabyte, an exact tie rounded away from zero, in whole
  // numbers so that no floating-point rounding of ties is involved.
  constexpr int64_t kMB = 1048576;
  const bool negative = bytes < 0;
  const unsigned __int128 magnitude =
      negative ? static_cast<unsigned __int128>(-(bytes + 1)) + 1 : static_cast<unsigned __int128>(bytes);
  const auto hundredths = static_cast<uint64_t>((magnitude * 200 + kMB) / (2 * kMB));
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s%llu.%02llu", negative && hundredths != 0 ? "-" : "",
                static_cast<unsigned long long>(hundredths / 100),
                static_cast<unsigned long long>(hundredths % 100));
  std::string text(buf);
  if (text.size() < 7) text.insert(0, 7 - text.size(), ' ');
  return text;
}

}  // namespace partexa
