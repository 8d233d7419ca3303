# Container: pack (LoadFromFile) then unpack (SaveToFile) each 32 MiB corpus
# at every zlib and bzip2 level, beside gzip and bzip2 compressing then
# decompressing the same file in the same run. Sourced by bench/run.sh.
bench_workdir
corpora src
roundtrip="$PARTEXA_BUILD/bench/container/container_roundtrip"
runs="${BENCH_RUNS:-3}"

tool_roundtrip() {  # TOOL FLAG SOURCE
  "$1" "$2" -c "$3" > "$BENCH_WORK/tool.z" && "$1" -d -c "$BENCH_WORK/tool.z" > "$BENCH_WORK/tool.out"
}

ratios=()
for corpus in text bin; do
  src="$BENCH_WORK/$corpus.src"
  for pair in "1 zlib-fast gzip -1" "2 zlib-normal gzip -5" "5 zlib-max gzip -9" \
              "7 bzip2-fast bzip2 -2" "8 bzip2-normal bzip2 -6" "9 bzip2-max bzip2 -9"; do
    set -- $pair
    level="$1" name="$2" tool="$3" flag="$4"
    tc=$(median_seconds "$runs" "$roundtrip" "$level" "$src" "$BENCH_WORK/box" "$BENCH_WORK/box.out")
    cmp -s "$src" "$BENCH_WORK/box.out" || { echo "container-$name-$corpus: round trip differs" >&2; exit 1; }
    tt=$(median_seconds "$runs" tool_roundtrip "$tool" "$flag" "$src")
    echo "container-$name-$corpus seconds: $tc"
    echo "$tool$flag-$corpus seconds: $tt"
    echo "container-$name-$corpus size: $(stat -c %s "$BENCH_WORK/box")"
    echo "$tool$flag-$corpus size: $(stat -c %s "$BENCH_WORK/tool.z")"
    ratios+=("container-$name/$tool$flag ($corpus)|$(echo "$tc / $tt" | bc -l)")
  done
done
for r in "${ratios[@]}"; do
  ratio "${r%%|*}" "${r##*|}" "<= 1.15"
done
