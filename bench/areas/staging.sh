# staging: a whole split and join through partexa-cli of the two 32 MiB
# corpora, packed at ppm-normal with a password and at zlib-normal, beside
# bzip2 -9 + bzip2 -d and gzip -5 + gzip -d of the same file in the same run.
# Pieces are diskette-sized (1.38 MB): the text packs below 7 MB. Every
# step is followed by a sync of what it wrote (ours flushes to disk before
# it reports success, so the peers must too).
cli="$PARTEXA_BUILD/cli/partexa-cli"
runs="${PARTEXA_BENCH_RUNS:-3}"

bench_workdir
corpora ref
printf 'contraseña\n' > "$BENCH_WORK/password"
chmod 600 "$BENCH_WORK/password"
sync

# ours CORPUS LEVEL [PASSWORD OPTIONS]: split, then join back over the
# source; the packed size is kept in $BENCH_WORK/size-CORPUS-LEVEL.
ours() {
  ours_round_trip "$@"
  cat "$BENCH_WORK/ours-$1-$2"/data.D* | wc -c > "$BENCH_WORK/size-$1-$2"
}

# peer CORPUS TOOL LEVEL: compress to a file, then decompress it back; the
# packed size is kept in $BENCH_WORK/size-CORPUS-TOOL.
peer() {
  local corpus="$1" tool="$2" level="$3"
  peer_round_trip "$corpus" "$tool" "$tool" "-$level" -- "$tool" -d
  wc -c < "$BENCH_WORK/peer-$corpus-$tool/data.z" > "$BENCH_WORK/size-$corpus-$tool"
}

# The steps take turns within each run, so that a slower spell of the
# shared machine weighs on all of them alike.
t_ppm_text=() t_ppm_bin=() t_zlib_text=() t_zlib_bin=()
t_bz_text=() t_bz_bin=() t_gz_text=() t_gz_bin=()
for _ in $(seq "$runs"); do
  t_ppm_text+=("$(ours text ppm-normal --password-file "$BENCH_WORK/password")")
  t_bz_text+=("$(peer text bzip2 9)")
  t_ppm_bin+=("$(ours bin ppm-normal --password-file "$BENCH_WORK/password")")
  t_bz_bin+=("$(peer bin bzip2 9)")
  t_zlib_text+=("$(ours text zlib-normal)")
  t_gz_text+=("$(peer text gzip 5)")
  t_zlib_bin+=("$(ours bin zlib-normal)")
  t_gz_bin+=("$(peer bin gzip 5)")
done
ppm_text=$(median_of "${t_ppm_text[@]}") ppm_bin=$(median_of "${t_ppm_bin[@]}")
zlib_text=$(median_of "${t_zlib_text[@]}") zlib_bin=$(median_of "${t_zlib_bin[@]}")
bz_text=$(median_of "${t_bz_text[@]}") bz_bin=$(median_of "${t_bz_bin[@]}")
gz_text=$(median_of "${t_gz_text[@]}") gz_bin=$(median_of "${t_gz_bin[@]}")

echo "ppm-normal+password text split+join seconds: $ppm_text"
echo "ppm-normal+password bin split+join seconds: $ppm_bin"
echo "zlib-normal text split+join seconds: $zlib_text"
echo "zlib-normal bin split+join seconds: $zlib_bin"
echo "bzip2 -9 text pack+unpack seconds: $bz_text"
echo "bzip2 -9 bin pack+unpack seconds: $bz_bin"
echo "gzip -5 text pack+unpack seconds: $gz_text"
echo "gzip -5 bin pack+unpack seconds: $gz_bin"
for name in text-ppm-normal bin-ppm-normal text-zlib-normal bin-zlib-normal text-bzip2 bin-bzip2 text-gzip bin-gzip; do
  echo "$name bytes: $(cat "$BENCH_WORK/size-$name")"
done
ratio "ppm-normal-text/bzip2-9" "$(echo "$ppm_text / $bz_text" | bc -l)" "<= 1.0"
ratio "ppm-normal-bin/bzip2-9" "$(echo "$ppm_bin / $bz_bin" | bc -l)" "<= 3.0"
ratio "zlib-normal-text/gzip-5" "$(echo "$zlib_text / $gz_text" | bc -l)" "<= 1.2"
