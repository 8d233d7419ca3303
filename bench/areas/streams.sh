# streams: 1 GiB of mixed data (text, programs and noise) cut in 100 MiB
# pieces, split from a pipe and joined to standard output. Each pair takes
# turns within each run, and every step is followed by a sync of what it
# wrote (ours flushes to disk before it reports success, so the peers must
# too).
#   - `cat FILE | partexa-cli split - --name N --size 100M` beside
#     `cat FILE | split -b 100M - N.`: ratio pipe-split/split;
#   - the bytes a zlib-normal split writes (write_bytes of /proc/PID/io)
#     against the set's size: ratio packed-split-written/set-size;
#   - the zlib-normal split beside the version that staged the container
#     first (built here from PARTEXA_STREAMS_OLD): ratio packed-split-new/old;
#   - `partexa-cli join N.D01 --stdout > OUT` beside `cat N.* > OUT` of
#     split(1)'s pieces of the same file: ratio stdout-join/cat;
#   - the bytes a join of the zlib-normal set writes (its temporary files
#     included) against the file's size: ratio packed-join-written/file-size.
# PARTEXA_BENCH_BEFORE=REV also builds REV (for example main) in this run's
# folder and prints the areas `pieces` and `large` for REV and for this tree
# in turns, PARTEXA_BENCH_ROUNDS times (large needs about 18 GiB of free disk
# space and some minutes).
cli="$PARTEXA_BUILD/cli/partexa-cli"
runs="${PARTEXA_BENCH_RUNS:-5}"
size_mb=1024
# The last commit whose packed split staged the container in $TMPDIR.
old_commit="${PARTEXA_STREAMS_OLD:-230c2e7}"
jobs="${PARTEXA_JOBS:-$(nproc 2>/dev/null || echo 2)}"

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

# --- Split from a pipe, and packed straight into the pieces ------------------
# The old split, built in this folder.
old="$BENCH_WORK/old"
mkdir -p "$old/src"
git -C "$PARTEXA_ROOT" archive "$old_commit" | tar -x -C "$old/src"
cmake -S "$old/src" -B "$old/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPARTEXA_BUILD_TESTS=OFF \
  -DPARTEXA_BUILD_GUI=OFF >/dev/null
cmake --build "$old/build" -j "$jobs" --target partexa-cli >&2
old_cli="$old/build/cli/partexa-cli"

pipe="$BENCH_WORK/pipe" cut="$BENCH_WORK/cut" made="$BENCH_WORK/made" staged="$BENCH_WORK/staged"
mkdir -p "$pipe" "$cut" "$made" "$staged"
sync

pipe_split() {
  rm -f "$pipe"/N.D* && cat "$data" | (cd "$pipe" && "$cli" split - --name N --size 100M --quiet) && sync "$pipe"/N.D*
}
peer_split() {
  rm -f "$cut"/N.* && cat "$data" | (cd "$cut" && split -b 100M - N.) && sync "$cut"/N.*
}
# packed_split CLI DIR: a zlib-normal split of the data into DIR; prints the
# bytes the split made the system write (write_bytes of the reaped process).
packed_split() {
  rm -f "$2"/data.D*
  bash -c '"$1" split "$2" --level zlib-normal --size 100M -o "$3" --quiet || exit 1
           awk "/^write_bytes/ { print \$2 }" /proc/$$/io' _ "$1" "$data" "$2"
  sync "$2"/data.D*
}
# timed_written CLI DIR: seconds, then bytes written, on one line.
timed_written() {
  local t0 t1 bytes
  t0=$(date +%s.%N)
  bytes=$(packed_split "$1" "$2")
  t1=$(date +%s.%N)
  echo "$(echo "$t1 - $t0" | bc -l) $bytes"
}

t_pipe=() t_peer=() t_new=() t_old=() w_new=() w_old=()
for _ in $(seq "$runs"); do
  t_pipe+=("$(elapsed pipe_split)")
  t_peer+=("$(elapsed peer_split)")
  read -r t w <<<"$(timed_written "$cli" "$made")"
  t_new+=("$t") w_new+=("$w")
  read -r t w <<<"$(timed_written "$old_cli" "$staged")"
  t_old+=("$t") w_old+=("$w")
done

# The set from the pipe holds the data after its header (52 bytes: blocks
# above 7 MB take the extended one), as split(1)'s pieces do.
if ! cmp -s <(cat "$pipe"/N.D* | tail -c +53) "$data" || ! cmp -s <(cat "$cut"/N.*) "$data"; then
  echo "streams: a set cut from the pipe does not hold the data" >&2
  exit 1
fi
if ! cmp -s <(cat "$made"/data.D*) <(cat "$staged"/data.D*); then
  echo "streams: the packed set differs from the one the old version writes" >&2
  exit 1
fi
set_size=$(cat "$made"/data.D* | wc -c)

pipe_s=$(median_of "${t_pipe[@]}") peer_s=$(median_of "${t_peer[@]}")
new_s=$(median_of "${t_new[@]}") old_s=$(median_of "${t_old[@]}")
new_w=$(median_of "${w_new[@]}") old_w=$(median_of "${w_old[@]}")
echo "pipe split --size 100M seconds: $pipe_s"
echo "split(1) -b 100M from a pipe seconds: $peer_s"
echo "zlib-normal split seconds: $new_s"
echo "zlib-normal split seconds, $old_commit (staged): $old_s"
echo "zlib-normal set bytes: $set_size"
echo "zlib-normal split bytes written: $new_w"
echo "zlib-normal split bytes written, $old_commit (staged): $old_w"
ratio "pipe-split/split" "$(echo "$pipe_s / $peer_s" | bc -l)" "<= 1.1"
ratio "packed-split-written/set-size" "$(echo "$new_w / $set_size" | bc -l)" "<= 1.05"
ratio "packed-split-new/old" "$(echo "$new_s / $old_s" | bc -l)" "<= 0.9"
rm -rf "$pipe" "$cut" "$made" "$staged" "$old"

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
