# modern: the zstd levels through partexa-cli at the default thread count,
# on the two 32 MiB corpora and on 192 MiB of source code and documents,
# beside pigz -5, our ppm-normal, zstd at zstd-normal's level on the whole
# file, and xz -6, the peers with one thread per core. Each pair takes
# turns within every run, so that a slower spell of the shared machine
# weighs on both alike. Pieces are diskette-sized (1.38 MB); every step is
# followed by a sync of what it wrote (ours flushes to disk before it
# reports success, so the peers must too).
"$PARTEXA_ROOT/scripts/deps.sh" pigz xz-utils zstd >&2
cli="$PARTEXA_BUILD/cli/partexa-cli"
runs="${PARTEXA_BENCH_RUNS:-3}"
cores=$(nproc 2>/dev/null || echo 2)

bench_workdir
corpora ref
corpus_text192 "$BENCH_WORK/text192.ref" || exit 1
sync

# The zstd level behind one of ours, as the split's help gives it.
zstd_level() {
  "$cli" split --help | sed -n "s/^ *$1 *level \([0-9]*\),.*/\1/p"
}
normal_level=$(zstd_level zstd-normal)
[ -n "$normal_level" ] || { echo "modern: no zstd level for zstd-normal in the help" >&2; exit 1; }

# ours_split CORPUS LEVEL: splits a fresh copy in $BENCH_WORK/ours-CORPUS-LEVEL
# (the pieces stay there); prints the seconds.
ours_split() {
  local dir="$BENCH_WORK/ours-$1-$2"
  fresh_copy "$1" "$dir"
  split_seconds "$dir" "$2"
}

# ours_join CORPUS LEVEL: joins that set back and checks it; prints the seconds.
ours_join() {
  local dir="$BENCH_WORK/ours-$1-$2" t
  rm -f "$dir/data"
  t=$(elapsed bash -c '"$0" join "$1/data.D01" --quiet && sync "$1/data"' "$cli" "$dir")
  cmp -s "$dir/data" "$BENCH_WORK/$1.ref" || { echo "modern: $1 at $2: the rebuilt file differs" >&2; exit 1; }
  echo "$t"
}

# peer_pack CORPUS NAME PACK...: packs a fresh copy into
# $BENCH_WORK/peer-CORPUS-NAME/data.z; prints the seconds.
peer_pack() {
  local corpus="$1" dir="$BENCH_WORK/peer-$1-$2"; shift 2
  fresh_copy "$corpus" "$dir"
  elapsed bash -c '"${@:2}" -c "$1/data" > "$1/data.z" && sync "$1/data.z"' _ "$dir" "$@"
}

# peer_unpack CORPUS NAME UNPACK...: unpacks it back and checks it; prints the seconds.
peer_unpack() {
  local corpus="$1" name="$2" dir="$BENCH_WORK/peer-$1-$2" t; shift 2
  rm -f "$dir/data"
  t=$(elapsed bash -c '"${@:2}" -c "$1/data.z" > "$1/data" && sync "$1/data"' _ "$dir" "$@")
  cmp -s "$dir/data" "$BENCH_WORK/$corpus.ref" || { echo "modern: $name on $corpus: the round trip differs" >&2; exit 1; }
  echo "$t"
}

ours_bytes() { cat "$BENCH_WORK/ours-$1-$2"/data.D* | wc -c; }
peer_bytes() { wc -c < "$BENCH_WORK/peer-$1-$2/data.z"; }
sum() { echo "$1 + $2" | bc -l; }
over() { echo "$1 / $2" | bc -l; }

echo "cores: $cores (the peers' threads; ours: the default)"
echo "zstd-normal's zstd level: $normal_level"
for corpus in text bin text192; do
  # step NAME SECONDS: one more time for NAME.
  declare -A times=()
  step() { times[$1]+="$2 "; }
  for _ in $(seq "$runs"); do
    step fast_split "$(ours_split "$corpus" zstd-fast)"
    step fast_join "$(ours_join "$corpus" zstd-fast)"
    step pigz_pack "$(peer_pack "$corpus" pigz pigz -5 -p "$cores")"
    step pigz_unpack "$(peer_unpack "$corpus" pigz pigz -d -p "$cores")"
    step normal_split "$(ours_split "$corpus" zstd-normal)"
    step normal_join "$(ours_join "$corpus" zstd-normal)"
    step ppm_split "$(ours_split "$corpus" ppm-normal)"
    step ppm_join "$(ours_join "$corpus" ppm-normal)"
    step zstd_pack "$(peer_pack "$corpus" zstd zstd -q "-$normal_level" -T"$cores")"
    step max_split "$(ours_split "$corpus" zstd-max)"
    step max_join "$(ours_join "$corpus" zstd-max)"
    step xz_pack "$(peer_pack "$corpus" xz xz -6 -T"$cores")"
    step xz_unpack "$(peer_unpack "$corpus" xz xz -d -T"$cores")"
  done
  declare -A t=()
  # shellcheck disable=SC2086  # the times are words
  for k in "${!times[@]}"; do t[$k]=$(median_of ${times[$k]}); done

  for level in zstd-fast zstd-normal ppm-normal zstd-max; do
    echo "$corpus $level bytes: $(ours_bytes "$corpus" "$level")"
  done
  for peer in pigz zstd xz; do echo "$corpus $peer bytes: $(peer_bytes "$corpus" "$peer")"; done
  echo "$corpus zstd-fast split seconds: ${t[fast_split]}"
  echo "$corpus zstd-fast join seconds: ${t[fast_join]}"
  echo "$corpus pigz -5 pack seconds: ${t[pigz_pack]}"
  echo "$corpus pigz -d unpack seconds: ${t[pigz_unpack]}"
  echo "$corpus zstd-normal split seconds: ${t[normal_split]}"
  echo "$corpus zstd-normal join seconds: ${t[normal_join]}"
  echo "$corpus ppm-normal split seconds: ${t[ppm_split]}"
  echo "$corpus ppm-normal join seconds: ${t[ppm_join]}"
  echo "$corpus zstd -$normal_level -T$cores pack seconds: ${t[zstd_pack]}"
  echo "$corpus zstd-max split seconds: ${t[max_split]}"
  echo "$corpus zstd-max join seconds: ${t[max_join]}"
  echo "$corpus xz -6 -T$cores pack seconds: ${t[xz_pack]}"
  echo "$corpus xz -d -T$cores unpack seconds: ${t[xz_unpack]}"

  fast_size=$(over "$(ours_bytes "$corpus" zstd-fast)" "$(peer_bytes "$corpus" pigz)")
  fast_time=$(over "$(sum "${t[fast_split]}" "${t[fast_join]}")" "$(sum "${t[pigz_pack]}" "${t[pigz_unpack]}")")
  normal_size=$(over "$(ours_bytes "$corpus" zstd-normal)" "$(ours_bytes "$corpus" ppm-normal)")
  normal_time=$(over "$(sum "${t[normal_split]}" "${t[normal_join]}")" "$(sum "${t[ppm_split]}" "${t[ppm_join]}")")
  max_size=$(over "$(ours_bytes "$corpus" zstd-max)" "$(peer_bytes "$corpus" xz)")
  ratio "zstd-fast size/pigz -5 size [$corpus]" "$fast_size" "<= 0.8"
  ratio "zstd-fast split+join/pigz -5 pack+unpack [$corpus]" "$fast_time" "<= 1.0"
  ratio "zstd-normal size/ppm-normal size [$corpus]" "$normal_size" "<= 0.85"
  ratio "zstd-normal split+join/ppm-normal split+join [$corpus]" "$normal_time" "<= 0.3"
  ratio "zstd-max size/xz -6 size [$corpus]" "$max_size" "<= 1.03"
  ratio "zstd-max split/xz -6 -T $cores [$corpus]" "$(over "${t[max_split]}" "${t[xz_pack]}")" "<= 1.0"
  ratio "zstd-max join/xz -d -T $cores [$corpus]" "$(over "${t[max_join]}" "${t[xz_unpack]}")" "<= 0.5"
  ratio "zstd-normal split/zstd -T $cores same level whole file [$corpus]" "$(over "${t[normal_split]}" "${t[zstd_pack]}")" "<= 1.2"
  unset times t
  rm -rf "$BENCH_WORK"/ours-"$corpus"-* "$BENCH_WORK"/peer-"$corpus"-*
done
