# ppm: the PPM levels compressing and expanding 32 MiB of C headers and
# 32 MiB of programs in 1 MiB blocks, as the container does, beside
# bzip2 -9 / bzip2 -d and xz -6 / xz -d on the same bytes.
tool="$PARTEXA_BUILD/bench/ppm/ppm_block_tool"
runs="${PARTEXA_BENCH_RUNS:-3}"

bench_workdir
corpus_text "$BENCH_WORK/text"
corpus_bin "$BENCH_WORK/bin"

mbps() { echo "$1 / 1048576 / $2" | bc -l; }
size_of() { stat -c %s "$1"; }

declare -A speed
for corpus in text bin; do
  src="$BENCH_WORK/$corpus"
  bytes=$(size_of "$src")
  echo "corpus-$corpus-bytes: $bytes"
  for level in "2 10" "5 25" "13 100"; do
    set -- $level
    order=$1 mb=$2
    packed="$BENCH_WORK/$corpus.ppm$order"
    t=$(median_seconds "$runs" "$tool" c "$mb" "$order" "$src" "$packed")
    speed[ppm$order-compress-$corpus]=$(mbps "$bytes" "$t")
    t=$(median_seconds "$runs" "$tool" d "$packed" "$BENCH_WORK/back")
    speed[ppm$order-decompress-$corpus]=$(mbps "$bytes" "$t")
    cmp -s "$src" "$BENCH_WORK/back" || echo "ppm$order-$corpus: ROUND TRIP MISMATCH"
    printf 'ppm%s-compress-%s: %.2f MB/s\n' "$order" "$corpus" "${speed[ppm$order-compress-$corpus]}"
    printf 'ppm%s-decompress-%s: %.2f MB/s\n' "$order" "$corpus" "${speed[ppm$order-decompress-$corpus]}"
    echo "ppm$order-size-$corpus: $(size_of "$packed")"
    printf 'ppm%s-size-ratio-%s: %.3f\n' "$order" "$corpus" "$(echo "$(size_of "$packed") / $bytes" | bc -l)"
  done

  t=$(median_seconds "$runs" sh -c "bzip2 -9 -c '$src' > '$BENCH_WORK/$corpus.bz2'")
  speed[bzip2-9-$corpus]=$(mbps "$bytes" "$t")
  t=$(median_seconds "$runs" sh -c "bzip2 -d -c '$BENCH_WORK/$corpus.bz2' > '$BENCH_WORK/back'")
  speed[bzip2-d-$corpus]=$(mbps "$bytes" "$t")
  printf 'bzip2-9-%s: %.2f MB/s\n' "$corpus" "${speed[bzip2-9-$corpus]}"
  printf 'bzip2-d-%s: %.2f MB/s\n' "$corpus" "${speed[bzip2-d-$corpus]}"
  echo "bzip2-9-size-$corpus: $(size_of "$BENCH_WORK/$corpus.bz2")"

  t=$(median_seconds 1 sh -c "xz -6 -c '$src' > '$BENCH_WORK/$corpus.xz'")
  speed[xz-6-$corpus]=$(mbps "$bytes" "$t")
  t=$(median_seconds "$runs" sh -c "xz -d -c '$BENCH_WORK/$corpus.xz' > '$BENCH_WORK/back'")
  speed[xz-d-$corpus]=$(mbps "$bytes" "$t")
  printf 'xz-6-%s: %.2f MB/s\n' "$corpus" "${speed[xz-6-$corpus]}"
  printf 'xz-d-%s: %.2f MB/s\n' "$corpus" "${speed[xz-d-$corpus]}"
  echo "xz-6-size-$corpus: $(size_of "$BENCH_WORK/$corpus.xz")"
done

peak=$("$tool" c 100 13 "$BENCH_WORK/text" "$BENCH_WORK/peak.ppm" 2>&1 | sed -n 's/^peak_rss_kb: //p')
echo "ppm13-peak-rss-mb: $((peak / 1024)) (limit $((100 + 16)))"

ratio ppm5-compress-text/bzip2-9 "$(echo "${speed[ppm5-compress-text]} / ${speed[bzip2-9-text]}" | bc -l)" ">= 1.2"
ratio ppm5-decompress-text/bzip2-d "$(echo "${speed[ppm5-decompress-text]} / ${speed[bzip2-d-text]}" | bc -l)" ">= 0.6"
ratio ppm5-compress-bin/bzip2-9 "$(echo "${speed[ppm5-compress-bin]} / ${speed[bzip2-9-bin]}" | bc -l)" ">= 0.4"
