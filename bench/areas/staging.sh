# staging: a whole split and join through partexa-cli of the two 32 MiB
# corpora, packed at ppm-normal with a password and at zlib-normal, beside
# bzip2 -9 + bzip2 -d and gzip -5 + gzip -d of the same file in the same run.
# Pieces are diskette-sized (1.38 MB): the text packs below 7 MB. Every
# step is followed by a sync of what it wrote (ours flushes to disk before
# it reports success, so the peers must too).
cli="$PARTEXA_BUILD/cli/partexa-cli"
runs="${PARTEXA_BENCH_RUNS:-3}"

bench_workdir
# The corpus pipelines end early by design (head -c), which pipefail reports.
corpus_text "$BENCH_WORK/text.ref" || true
corpus_bin "$BENCH_WORK/bin.ref" || true
for c in text bin; do
  [ "$(stat -c %s "$BENCH_WORK/$c.ref")" -gt 0 ] || { echo "no $c corpus" >&2; exit 1; }
done
printf 'contraseña\n' > "$BENCH_WORK/password"
chmod 600 "$BENCH_WORK/password"
sync


# ours CORPUS LEVEL [PASSWORD OPTIONS]: split, then join back over the source.
ours() {
  local corpus="$1" level="$2"; shift 2
  local dir="$BENCH_WORK/ours-$corpus-$level"
  rm -rf "$dir" && mkdir -p "$dir" && cp "$BENCH_WORK/$corpus.ref" "$dir/data" && sync "$dir/data"
  local t_split t_join
  t_split=$(elapsed bash -c '"$0" split "$1/data" --size 1.38 --level "$2" --quiet "${@:3}" && sync "$1"/data.D*' \
    "$cli" "$dir" "$level" "$@")
  rm -f "$dir/data"
  t_join=$(elapsed bash -c '"$0" join "$1/data.D01" --quiet "${@:2}" && sync "$1/data"' "$cli" "$dir" "$@")
  if ! cmp -s "$dir/data" "$BENCH_WORK/$corpus.ref"; then
    echo "staging: $corpus at $level: the rebuilt file differs from the source" >&2
    exit 1
  fi
  local packed
  packed=$(cat "$dir"/data.D* | wc -c)
  echo "$packed" > "$BENCH_WORK/size-$corpus-$level"
  echo "$t_split + $t_join" | bc -l
}

# peer CORPUS TOOL LEVEL: compress to a file, then decompress it back.
peer() {
  local corpus="$1" tool="$2" level="$3"
  local dir="$BENCH_WORK/peer-$corpus-$tool"
  rm -rf "$dir" && mkdir -p "$dir" && cp "$BENCH_WORK/$corpus.ref" "$dir/data" && sync "$dir/data"
  local t_pack t_unpack
  t_pack=$(elapsed bash -c '"$0" "-$1" -c "$2/data" > "$2/data.z" && sync "$2/data.z"' "$tool" "$level" "$dir")
  rm -f "$dir/data"
  t_unpack=$(elapsed bash -c '"$0" -d -c "$1/data.z" > "$1/data" && sync "$1/data"' "$tool" "$dir")
  if ! cmp -s "$dir/data" "$BENCH_WORK/$corpus.ref"; then
    echo "staging: $tool on $corpus: the round trip differs" >&2
    exit 1
  fi
  wc -c < "$dir/data.z" > "$BENCH_WORK/size-$corpus-$tool"
  echo "$t_pack + $t_unpack" | bc -l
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
m() { printf '%s\n' "$@" | median; }
ppm_text=$(m "${t_ppm_text[@]}") ppm_bin=$(m "${t_ppm_bin[@]}")
zlib_text=$(m "${t_zlib_text[@]}") zlib_bin=$(m "${t_zlib_bin[@]}")
bz_text=$(m "${t_bz_text[@]}") bz_bin=$(m "${t_bz_bin[@]}")
gz_text=$(m "${t_gz_text[@]}") gz_bin=$(m "${t_gz_bin[@]}")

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
