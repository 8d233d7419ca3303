# streams: a set joined to standard output, and what a packed join writes,
# on 1 GiB of mixed data (text, programs and noise) cut in 100 MiB pieces.
#   - `partexa-cli join N.D01 --stdout > OUT` beside `cat N.* > OUT` of
#     split(1)'s pieces of the same file, in turns, each followed by a sync
#     of OUT: ratio stdout-join/cat;
#   - the bytes a join of the zlib-normal set writes (write_bytes of
#     /proc/PID/io, the bytes it sends to the disk, its temporary files
#     included) against the file's size: ratio packed-join-written/file-size.
# PARTEXA_BENCH_BEFORE=REV also builds REV (for example main) in this run's
# folder and prints the areas `pieces` and `large` for REV and for this tree
# in turns, PARTEXA_BENCH_ROUNDS times (large needs about 18 GiB of free disk
# space and some minutes).
cli="$PARTEXA_BUILD/cli/partexa-cli"
runs="${PARTEXA_BENCH_RUNS:-5}"
size_mb=1024

bench_workdir
data="$BENCH_WORK/data"
# 32 MiB at a time: the text corpus, the programs, then noise (AES-CTR),
# each chunk marked so that no two are alike.
corpora chunk
openssl enc -aes-128-ctr -pass pass:partexa-streams -nosalt -pbkdf2 -in /dev/zero 2>/dev/null |
  head -c $((size_mb / 3 * 1048576 + 1048576)) > "$BENCH_WORK/noise" || true
: > "$data"
for i in $(seq 0 $((size_mb / 32 - 1))); do
  case $((i % 3)) in
    0) cat "$BENCH_WORK/text.chunk" ;;
    1) cat "$BENCH_WORK/bin.chunk" ;;
    2) tail -c +$((i / 3 * 33554432 + 1)) "$BENCH_WORK/noise" | head -c 33554432 ;;
  esac | head -c $((33554432 - 16)) >> "$data" || true
  printf 'chunk %9d\n' "$i" >> "$data"
done
rm -f "$BENCH_WORK/noise"
[ "$(stat -c %s "$data")" -eq $((size_mb * 1048576)) ] || { echo "streams: cannot make the data" >&2; exit 1; }

raw="$BENCH_WORK/raw" packed="$BENCH_WORK/packed" peer="$BENCH_WORK/peer"
mkdir -p "$raw" "$packed" "$peer"
"$cli" split "$data" --size 100M --quiet -o "$raw"
"$cli" split "$data" --size 100M --level zlib-normal --quiet -o "$packed"
split -b 100M "$data" "$peer/N."
sync

# --- Joined to standard output, beside cat(1) ---------------------------------
ours_stdout() { "$cli" join "$raw/data.D01" --stdout > "$BENCH_WORK/out" && sync "$BENCH_WORK/out"; }
peer_cat() { cat "$peer"/N.* > "$BENCH_WORK/out" && sync "$BENCH_WORK/out"; }
times_ours=() times_cat=()
for _ in $(seq "$runs"); do
  times_ours+=("$(elapsed ours_stdout)")
  cmp -s "$BENCH_WORK/out" "$data" || { echo "streams: join --stdout differs from the file" >&2; exit 1; }
  times_cat+=("$(elapsed peer_cat)")
done
t_ours=$(median_of "${times_ours[@]}")
t_cat=$(median_of "${times_cat[@]}")
rm -f "$BENCH_WORK/out"

# --- What a packed join writes -------------------------------------------------
# The shell's own accounting holds its waited-for child's: the join alone.
joined_bytes=()
times_packed=()
for _ in $(seq "$runs"); do
  rm -f "$packed/data"
  t0=$(date +%s.%N)
  written=$(sh -c '"$1" join "$2/data.D01" --quiet && sync "$2/data" && awk "/^write_bytes/ {print \$2}" /proc/$$/io' \
    _ "$cli" "$packed")
  t1=$(date +%s.%N)
  cmp -s "$packed/data" "$data" || { echo "streams: the packed join differs from the file" >&2; exit 1; }
  joined_bytes+=("$written")
  times_packed+=("$(echo "$t1 - $t0" | bc -l)")
done
written=$(median_of "${joined_bytes[@]}")
file_size=$(stat -c %s "$data")
packed_size=$(cat "$packed"/data.D* | wc -c)

echo "data MiB: $size_mb (text, programs and noise)"
echo "stdout join seconds: $t_ours"
echo "cat(1) seconds: $t_cat"
printf 'stdout join MB/s: %.1f\n' "$(echo "$size_mb / $t_ours" | bc -l)"
echo "packed set bytes (zlib-normal): $packed_size"
echo "packed join seconds: $(median_of "${times_packed[@]}")"
echo "packed join bytes written: $written"
echo "file bytes: $file_size"
ratio "stdout-join/cat" "$(echo "$t_ours / $t_cat" | bc -l)" "<= 1.1"
ratio "packed-join-written/file-size" "$(echo "$written / $file_size" | bc -l)" "<= 1.05"
rm -rf "$raw" "$packed" "$peer" "$data" "$BENCH_WORK"/*.chunk

# --- The areas pieces and large, before and after ------------------------------
if [ -n "${PARTEXA_BENCH_BEFORE:-}" ]; then
  before_src="$BENCH_WORK/before-src" before_build="$BENCH_WORK/before-build"
  mkdir -p "$before_src"
  git -C "$PARTEXA_ROOT" archive "$PARTEXA_BENCH_BEFORE" | tar -x -C "$before_src"
  cmake -S "$before_src" -B "$before_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DPARTEXA_BUILD_TESTS=OFF -DPARTEXA_BUILD_GUI=OFF >/dev/null
  cmake --build "$before_build" -j "${PARTEXA_JOBS:-$(nproc 2>/dev/null || echo 2)}" --target partexa-cli >&2
  # Each area in a shell of its own (they set their own traps and names),
  # the build before the change and this tree's in turns, as many rounds as
  # PARTEXA_BENCH_ROUNDS says (default 1).
  for compared in pieces large; do
    for round in $(seq "${PARTEXA_BENCH_ROUNDS:-1}"); do
      for build in "$before_build" "$PARTEXA_BUILD"; do
        label=$([ "$build" = "$before_build" ] && echo "before ($PARTEXA_BENCH_BEFORE)" || echo "after")
        PARTEXA_BUILD="$build" area="$compared" bash -c \
          'set -euo pipefail; source "$PARTEXA_ROOT/bench/lib.sh"; source "$PARTEXA_ROOT/bench/areas/$area.sh"' |
          sed "s/^/$compared $label, round $round: /"
      done
    done
  done
fi
