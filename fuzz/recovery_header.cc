// Decodes arbitrary bytes as a recovery piece header. The first byte picks
// how: as they are, or with the trailing SHA-256 made right first, so that
// the field checks behind the checksum are reached too. A header that
// decodes must encode back to the same bytes. Any outcome but a clean
// rejection or that round trip is a fault.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "partexa/recovery/header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace partexa::recovery;
  if (size < 1 || size > (1u << 20)) return 0;
  const bool resign = (data[0] & 1) != 0;
  std::vector<uint8_t> bytes(data + 1, data + size);
  if (resign && bytes.size() >= RecoveryHeader::kDigestLength) {
    const Digest d = Sha256Of(bytes.data(), bytes.size() - RecoveryHeader::kDigestLength);
    std::memcpy(bytes.data() + bytes.size() - RecoveryHeader::kDigestLength, d.data(), d.size());
  }
  const std::size_t length = RecoveryHeader::LengthFromPrefix(bytes.data(), bytes.size());
  std::string why;
  const std::optional<RecoveryHeader> h = RecoveryHeader::DecodeFrom(bytes.data(), bytes.size(), &why);
  if (!h) {
    if (why.empty()) std::abort();
    return 0;
  }
  if (length != bytes.size() || h->EncodedLength() != bytes.size()) std::abort();
  std::vector<uint8_t> again(h->EncodedLength());
  h->EncodeTo(again.data());
  if (again != bytes) std::abort();
  return 0;
}
