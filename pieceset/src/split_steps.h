// The steps that a split of a file (split.cc) and a split of a stream
// (split_stream.cc) share: the shape of the set, its header once the sizes
// are known, and the end that gives the pieces their names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "partexa/pieceset/pieceset.h"
#include "partexa/pieceset/set_header.h"
#include "set_writer.h"

namespace partexa::detail {

// What the first piece's header will say of a set, short of the sizes (known
// once the data is written): which record, and how long it is.
struct SetShape {
  bool Extended = false;
  bool Packed = false;        // the data is one or more containers
  std::size_t Segments = 0;   // containers listed in an extended header
  int64_t HeaderLength() const {
    return Extended ? ExtendedPieceSetHeader::EncodedLengthFor(Segments) : int64_t{HeaderSize};
  }
};

// The classic record holds sources below 2 GiB and pieces up to 7 MB.
inline constexpr int64_t kClassicLimit = int64_t{1} << 31;

// The header of a set of this shape once its data is written: the sizes,
// the containers (packed sets) and, for a classic set, its Compressed byte.
struct ChosenHeader {
  std::vector<uint8_t> Bytes;
  SetSummary Summary;
};
ChosenHeader EncodeSetHeader(const SplitRequest& request, const SetShape& shape, int64_t sourceSize, int64_t cutSize,
                             const std::vector<ExtendedSegment>& segments, uint8_t classicCompressed);

// Refuses a block that cannot hold a header of `length` bytes and a byte of
// data.
void RefuseBlockBelow(const SplitRequest& request, int64_t length);

// A set stored as it is (level "none") whose data begins like a container
// (classic or modern) would be taken for one by the joiner: it is marked as
// not compressed.
bool StartsLikeContainer(SetWriter& data);

// The end of every split: a file smaller than one block refused (unless the
// request allows a small set), the header written, the protection files of
// an older set of the same name removed, and the pieces given their names
// together; then the report and the older set's pieces that remain.
SplitOutcome FinishSplit(const SplitRequest& request, SetWriter& writer, const ChosenHeader& header);

// Splits the stream of request.SourceFd (split_stream.cc).
SplitOutcome SplitStream(const SplitRequest& request, const std::string& folder, const std::string& name,
                         ProgressSink* progress);

}  // namespace partexa::detail
