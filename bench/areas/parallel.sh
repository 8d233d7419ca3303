# parallel: whole splits and joins through partexa-cli at the default thread
# count (one per core) beside the parallel peers pbzip2 and pigz with as
# many threads, and beside our own --threads 1, all in the same run, on the
# two 32 MiB corpora; then the packing of 8 MiB of random bytes (as in
# videos and archives) at ppm-normal beside bzip2 -9, one thread each.
# Every step is followed by a sync of what it wrote.
"$PARTEXA_ROOT/scripts/deps.sh" pbzip2 pigz >&2
cli="$PARTEXA_BUILD/cli/partexa-cli"
runs="${PARTEXA_BENCH_RUNS:-3}"
cores=$(nproc 2>/dev/null || echo 2)

bench_workdir
corpora ref
head -c 8388608 /dev/urandom > "$BENCH_WORK/random.ref"
corpora_made ref random
sync

ours() { ours_round_trip "$@"; }

# ours_split CORPUS LEVEL [OPTIONS]: the split alone.
ours_split() {
  local corpus="$1" level="$2"; shift 2
  local dir="$BENCH_WORK/split-$corpus-$level"
  fresh_copy "$corpus" "$dir"
  split_seconds "$dir" "$level" "$@"
}

peer() { peer_round_trip "$@"; }

# peer_pack CORPUS PACK...: the packing alone.
peer_pack() {
  local corpus="$1"; shift
  elapsed bash -c '"${@:2}" -c "$1" > "$1.z" && sync "$1.z"' _ "$BENCH_WORK/$corpus.ref" "$@"
}

# The steps take turns within each run, so that a slower spell of the
# shared machine weighs on all of them alike.
t_ppm_text=() t_ppm_text_1=() t_pbz_text=() t_ppm_bin=() t_ppm_bin_1=() t_pbz_bin=()
t_zlib_text=() t_zlib_text_1=() t_pigz_text=() t_ppm_random=() t_bz_random=()
for _ in $(seq "$runs"); do
  t_ppm_text+=("$(ours text ppm-normal)")
  t_ppm_text_1+=("$(ours text ppm-normal --threads 1)")
  t_pbz_text+=("$(peer text pbzip2 pbzip2 -9 -p"$cores" -- pbzip2 -d -p"$cores")")
  t_ppm_bin+=("$(ours bin ppm-normal)")
  t_ppm_bin_1+=("$(ours bin ppm-normal --threads 1)")
  t_pbz_bin+=("$(peer bin pbzip2 pbzip2 -9 -p"$cores" -- pbzip2 -d -p"$cores")")
  t_zlib_text+=("$(ours text zlib-normal)")
  t_zlib_text_1+=("$(ours text zlib-normal --threads 1)")
  t_pigz_text+=("$(peer text pigz pigz -5 -p "$cores" -- pigz -d)")
  t_ppm_random+=("$(ours_split random ppm-normal --threads 1)")
  t_bz_random+=("$(peer_pack random bzip2 -9)")
done
ppm_text=$(median_of "${t_ppm_text[@]}") ppm_text_1=$(median_of "${t_ppm_text_1[@]}")
pbz_text=$(median_of "${t_pbz_text[@]}")
ppm_bin=$(median_of "${t_ppm_bin[@]}") ppm_bin_1=$(median_of "${t_ppm_bin_1[@]}") pbz_bin=$(median_of "${t_pbz_bin[@]}")
zlib_text=$(median_of "${t_zlib_text[@]}") zlib_text_1=$(median_of "${t_zlib_text_1[@]}")
pigz_text=$(median_of "${t_pigz_text[@]}")
ppm_random=$(median_of "${t_ppm_random[@]}") bz_random=$(median_of "${t_bz_random[@]}")

echo "cores: $cores"
echo "ppm-normal text split+join seconds ($cores threads): $ppm_text"
echo "ppm-normal text split+join seconds (1 thread): $ppm_text_1"
echo "pbzip2 -9 -p$cores text pack+unpack seconds: $pbz_text"
echo "ppm-normal bin split+join seconds ($cores threads): $ppm_bin"
echo "ppm-normal bin split+join seconds (1 thread): $ppm_bin_1"
echo "pbzip2 -9 -p$cores bin pack+unpack seconds: $pbz_bin"
echo "zlib-normal text split+join seconds ($cores threads): $zlib_text"
echo "zlib-normal text split+join seconds (1 thread): $zlib_text_1"
echo "pigz -5 -p $cores text pack+unpack seconds: $pigz_text"
echo "ppm-normal random split seconds (1 thread): $ppm_random"
echo "bzip2 -9 random pack seconds: $bz_random"
ratio "ppm-normal split+join text/pbzip2-9 split+join" "$(echo "$ppm_text / $pbz_text" | bc -l)" "<= 1.0"
ratio "ppm-normal split+join bin/pbzip2-9" "$(echo "$ppm_bin / $pbz_bin" | bc -l)" "<= 2.0"
ratio "zlib-normal split+join text/pigz-5" "$(echo "$zlib_text / $pigz_text" | bc -l)" "<= 1.15"
ratio "speed-up ppm-normal $cores threads/1 thread" "$(echo "$ppm_text_1 / $ppm_text" | bc -l)" ">= 1.8"
ratio "ppm-normal split random/bzip2-9 random" "$(echo "$ppm_random / $bz_random" | bc -l)" "<= 2.0"
