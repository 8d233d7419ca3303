# chainXor (fresh cipher per 1 MiB buffer, as the container uses it) beside
# openssl's AES-128-CBC on buffers of the same size, in the same run.
# Sourced by bench/run.sh; figures are throughputs in MB/s (10^6 bytes).

bench_bin="$PARTEXA_BUILD/bench/crypto/crypto_bench"

# bytes_per_second of one benchmark from the CSV report, in MB/s.
crypto_mbps() {
  awk -F, -v name="\"$1\"" '$1 == name { printf "%.1f", $6 / 1e6 }' "$2"
}

# openssl speed prints "AES-128-CBC  <n>k" in 1000s of bytes per second.
openssl_mbps() {
  openssl speed -elapsed -evp aes-128-cbc -bytes 1048576 "$@" 2>/dev/null |
    awk 'END { v = $NF; sub(/k$/, "", v); printf "%.1f", v / 1000 }'
}

bench_workdir
csv="$BENCH_WORK/crypto.csv"
"$bench_bin" --benchmark_format=csv >"$csv" 2>/dev/null

enc=$(crypto_mbps "BM_ChainXorEncrypt/hw:1/min_time:1.000/real_time" "$csv")
dec=$(crypto_mbps "BM_ChainXorDecrypt/hw:1/min_time:1.000/real_time" "$csv")
enc_tab=$(crypto_mbps "BM_ChainXorEncrypt/hw:0/min_time:1.000/real_time" "$csv")
dec_tab=$(crypto_mbps "BM_ChainXorDecrypt/hw:0/min_time:1.000/real_time" "$csv")
ossl_enc=$(openssl_mbps)
ossl_dec=$(openssl_mbps -decrypt)

echo "chainXor-encrypt MB/s: ${enc:-n/a}"
echo "chainXor-decrypt MB/s: ${dec:-n/a}"
echo "chainXor-encrypt-tables MB/s: $enc_tab"
echo "chainXor-decrypt-tables MB/s: $dec_tab"
echo "openssl-cbc-encrypt MB/s: $ossl_enc"
echo "openssl-cbc-decrypt MB/s: $ossl_dec"
# Without AES instructions the table method is what runs.
ratio chainXor-encrypt/openssl-cbc-encrypt "$(echo "${enc:-$enc_tab} / $ossl_enc" | bc -l)" ">= 0.8"
ratio chainXor-decrypt/openssl-cbc-decrypt "$(echo "${dec:-$dec_tab} / $ossl_dec" | bc -l)" ">= 0.5"
