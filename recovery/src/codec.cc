/*
 * Computes parity shards for k data shards and rebuilds lost shards, using ISA-L's arithmetic in
 * GF(2^8). The constructor builds one matrix whose first k rows are the identity, for the data,
 * and whose last m rows give the parity. PlanDecode chooses the sources and prepares the tables
 * that Decode then uses, so Decode may follow only a plan that returned true.
 */
#include "partexa/recovery/codec.h"

#include <isa-l/erasure_code.h>

#include <stdexcept>

namespace partexa::recovery {

GroupCode::GroupCode(int k, int m) : k_(k), m_(m) {
  if (k < 1 || m < 1 || k + m > 255) throw std::invalid_argument("bad group code parameters");
  matrix_.resize(static_cast<std::size_t>((k + m) * k));
  gf_gen_cauchy1_matrix(matrix_.data(), k + m, k);
  // ISA-L expands each coefficient to 32 bytes. With k = 4 and m = 2 the matrix has 24 bytes, its
  // parity rows start at byte 16, and the tables take 256.
  encodeTables_.resize(static_cast<std::size_t>(32 * k * m));
  ec_init_tables(k, m, matrix_.data() + k * k, encodeTables_.data());
}

void GroupCode::Encode(std::size_t len, const uint8_t* const* data, uint8_t* const* parity) const {
  if (len == 0) return;
  ec_encode_data(static_cast<int>(len), k_, m_, const_cast<unsigned char*>(encodeTables_.data()),
                 const_cast<unsigned char**>(data), const_cast<unsigned char**>(parity));
}

// Adds one data shard's share into the parity by XOR, so the parity buffers must be zero before
// the first shard. The shards may come in any order, but each must be added once.
void GroupCode::EncodeUpdate(std::size_t len, int index, const uint8_t* data, uint8_t* const* parity) const {
  if (len == 0) return;
  ec_encode_data_update(static_cast<int>(len), k_, m_, index, const_cast<unsigned char*>(encodeTables_.data()),
                        const_cast<unsigned char*>(data), const_cast<unsigned char**>(parity));
}

bool GroupCode::PlanDecode(const std::vector<bool>& good, const std::vector<int>& wanted) {
  sources_.clear();
  // Takes the first k good shards in number order, so data shards come before parity. With k = 3,
  // m = 2 and shard 1 lost, the sources are 0, 2 and 3; Decode expects its source buffers in this
  // order.
  for (int s = 0; s < k_ + m_ && static_cast<int>(sources_.size()) < k_; ++s)
    if (s < static_cast<int>(good.size()) && good[static_cast<std::size_t>(s)]) sources_.push_back(s);
  if (static_cast<int>(sources_.size()) < k_) return false;
  const auto k = static_cast<std::size_t>(k_);
  std::vector<uint8_t> chosen(k * k), inverse(k * k);
  for (std::size_t r = 0; r < k; ++r)
    for (std::size_t c = 0; c < k; ++c) chosen[r * k + c] = matrix_[static_cast<std::size_t>(sources_[r]) * k + c];
  if (gf_invert_matrix(chosen.data(), inverse.data(), k_) != 0) return false;
  // The rows that give each wanted shard from the sources.
  std::vector<uint8_t> rows(wanted.size() * k);
  // The inverse gives the data from the sources, and the shard's matrix row gives the shard from
  // the data; their product does both at once. It therefore serves wanted parity shards as well as
  // data shards.
  for (std::size_t w = 0; w < wanted.size(); ++w) {
    const auto shard = static_cast<std::size_t>(wanted[w]);
    for (std::size_t c = 0; c < k; ++c) {
      uint8_t v = 0;
      for (std::size_t j = 0; j < k; ++j) v ^= gf_mul(matrix_[shard * k + j], inverse[j * k + c]);
      rows[w * k + c] = v;
    }
  }
  decodeRows_ = static_cast<int>(wanted.size());
  decodeTables_.assign(32 * k * wanted.size(), 0);
  if (decodeRows_ > 0) ec_init_tables(k_, decodeRows_, rows.data(), decodeTables_.data());
  return true;
}

void GroupCode::Decode(std::size_t len, const uint8_t* const* sources, uint8_t* const* outputs) const {
  if (len == 0 || decodeRows_ == 0) return;
  ec_encode_data(static_cast<int>(len), k_, decodeRows_, const_cast<unsigned char*>(decodeTables_.data()),
                 const_cast<unsigned char**>(sources), const_cast<unsigned char**>(outputs));
}

}  // namespace partexa::recovery
