# streams: 1 GiB of mixed data (text, programs, noise) cut from a pipe
# beside split(1) from the same pipe, and packed at zlib-normal straight
# into the pieces beside the version that staged the container first (built
# here from PARTEXA_STREAMS_OLD). The bytes a packed split writes come from
# /proc/PID/io. Each pair takes turns within each run, and every step is
# followed by a sync of what it wrote (ours flushes to disk before it reports
# success, so the peers must too).
#
# The join side (join --stdout beside cat, the bytes a packed join writes)
# comes with the join's read path: add its steps to the run loop below and
# its figures and ratios after ours.
cli="$PARTEXA_BUILD/cli/partexa-cli"
runs="${PARTEXA_BENCH_RUNS:-3}"
# The last commit whose packed split staged the container in $TMPDIR.
old_commit="${PARTEXA_STREAMS_OLD:-230c2e7}"
jobs="${PARTEXA_JOBS:-$(nproc 2>/dev/null || echo 2)}"

bench_workdir
corpora ref
data="$BENCH_WORK/data.bin"
for _ in $(seq 8); do
  cat "$BENCH_WORK/text.ref" "$BENCH_WORK/bin.ref"
  openssl rand 67108864
done > "$data"
size=$(stat -c %s "$data")
[ "$size" -eq 1073741824 ] || { echo "streams: the data is $size bytes, not 1 GiB" >&2; exit 1; }

# The old split, built in this folder.
old="$BENCH_WORK/old"
mkdir -p "$old/src"
git -C "$PARTEXA_ROOT" archive "$old_commit" | tar -x -C "$old/src"
cmake -S "$old/src" -B "$old/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPARTEXA_BUILD_TESTS=OFF \
  -DPARTEXA_BUILD_GUI=OFF >/dev/null
cmake --build "$old/build" -j "$jobs" --target partexa-cli >&2
old_cli="$old/build/cli/partexa-cli"

pipe="$BENCH_WORK/pipe" peer="$BENCH_WORK/peer" packed="$BENCH_WORK/packed" staged="$BENCH_WORK/staged"
mkdir -p "$pipe" "$peer" "$packed" "$staged"
sync

pipe_split() {
  rm -f "$pipe"/N.D* && cat "$data" | (cd "$pipe" && "$cli" split - --name N --size 100M --quiet) && sync "$pipe"/N.D*
}
peer_split() {
  rm -f "$peer"/N.* && cat "$data" | (cd "$peer" && split -b 100M - N.) && sync "$peer"/N.*
}
# packed_split CLI DIR: a zlib-normal split of the data into DIR; prints the
# bytes the split made the system write (write_bytes of the reaped process).
packed_split() {
  rm -f "$2"/data.bin.D*
  bash -c '"$1" split "$2" --level zlib-normal --size 100M -o "$3" --quiet || exit 1
           awk "/^write_bytes/ { print \$2 }" /proc/$$/io' _ "$1" "$data" "$2"
  sync "$2"/data.bin.D*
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
  read -r t w <<<"$(timed_written "$cli" "$packed")"
  t_new+=("$t") w_new+=("$w")
  read -r t w <<<"$(timed_written "$old_cli" "$staged")"
  t_old+=("$t") w_old+=("$w")
done

# The set from the pipe holds the data after its header (52 bytes: blocks
# above 7 MB take the extended one), as split(1)'s pieces do.
if ! cmp -s <(cat "$pipe"/N.D* | tail -c +53) "$data" || ! cmp -s <(cat "$peer"/N.*) "$data"; then
  echo "streams: a set cut from the pipe does not hold the data" >&2
  exit 1
fi
if ! cmp -s <(cat "$packed"/data.bin.D*) <(cat "$staged"/data.bin.D*); then
  echo "streams: the packed set differs from the one the old version writes" >&2
  exit 1
fi
set_size=$(cat "$packed"/data.bin.D* | wc -c)

pipe_s=$(median_of "${t_pipe[@]}") peer_s=$(median_of "${t_peer[@]}")
new_s=$(median_of "${t_new[@]}") old_s=$(median_of "${t_old[@]}")
new_w=$(median_of "${w_new[@]}") old_w=$(median_of "${w_old[@]}")
echo "data bytes: $size"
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
