// The Reed-Solomon code of a group: k data shards and m recovery shards,
// bytewise over GF(2^8) (polynomial 0x11D) with a Cauchy matrix, so that any
// k of the k + m shards give back the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace partexa::recovery {

class GroupCode {
 public:
  // 1 <= k, 1 <= m, k + m <= 255.
  GroupCode(int k, int m);

  int DataCount() const { return k_; }
  int ParityCount() const { return m_; }

  // parity[r][0..len) = row r of the code applied to data[0..k)[0..len).
  void Encode(std::size_t len, const uint8_t* const* data, uint8_t* const* parity) const;
  // Adds data shard `index` (its first `len` bytes; the rest counts as
  // zeros) into parity rows that started as zeros.
  void EncodeUpdate(std::size_t len, int index, const uint8_t* data, uint8_t* const* parity) const;

  // Prepares to rebuild `wanted` (shard numbers: 0..k-1 data, k..k+m-1
  // recovery) from the shards marked good in `good` (k + m flags). False
  // when fewer than k shards are good.
  bool PlanDecode(const std::vector<bool>& good, const std::vector<int>& wanted);
  // The k shards the plan reads, in the order Decode takes them.
  const std::vector<int>& Sources() const { return sources_; }
  void Decode(std::size_t len, const uint8_t* const* sources, uint8_t* const* outputs) const;

 private:
  int k_, m_;
  std::vector<uint8_t> matrix_;       // (k + m) x k, the top k rows the identity
  std::vector<uint8_t> encodeTables_;
  std::vector<int> sources_;
  std::vector<uint8_t> decodeTables_;
  int decodeRows_ = 0;
};

}  // namespace partexa::recovery
