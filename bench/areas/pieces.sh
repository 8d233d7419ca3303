# pieces: splitting a 256 MiB file into blocks of 7,340,032 bytes and joining
# it back, without compression, beside split(1) and cat(1) of the same file.
# Each step is followed by a sync of what it wrote (ours flushes to disk
# before it reports success, so the peers must too).
cli="$PARTEXA_BUILD/cli/partexa-cli"
runs="${PARTEXA_BENCH_RUNS:-5}"
block=7340032
size_mb=256

bench_workdir
src="$BENCH_WORK/src"
peer="$BENCH_WORK/peer"
mkdir -p "$src" "$peer"
head -c $((size_mb * 1048576)) /dev/urandom > "$src/data.bin"
cp "$src/data.bin" "$BENCH_WORK/reference.bin"
sync

# Both splits start from a folder without pieces.
ours_split() {
  rm -f "$src"/data.bin.D* && "$cli" split "$src/data.bin" --block-bytes "$block" --quiet && sync "$src"/data.bin.D*
}
# The rebuilt file replaces the source (same bytes) through a temporary
# file and a rename.
ours_join() {
  "$cli" join "$src/data.bin.D01" --force --quiet && sync "$src/data.bin"
}
peer_split() {
  rm -f "$peer"/part.* && split -b "$block" "$src/data.bin" "$peer/part." && sync "$peer"/part.*
}
peer_cat() {
  cat "$peer"/part.* > "$peer/out.bin" && sync "$peer/out.bin"
}

# The four steps take turns within each run, so that a slower spell of the
# shared disk weighs on all of them alike.
times_split=() times_join=() times_peer_split=() times_peer_cat=()
for _ in $(seq "$runs"); do
  times_split+=("$(elapsed ours_split)")
  times_join+=("$(elapsed ours_join)")
  times_peer_split+=("$(elapsed peer_split)")
  times_peer_cat+=("$(elapsed peer_cat)")
done
t_split=$(printf '%s\n' "${times_split[@]}" | median)
t_join=$(printf '%s\n' "${times_join[@]}" | median)
t_peer_split=$(printf '%s\n' "${times_peer_split[@]}" | median)
t_peer_cat=$(printf '%s\n' "${times_peer_cat[@]}" | median)

if ! cmp -s "$src/data.bin" "$BENCH_WORK/reference.bin" || ! cmp -s "$peer/out.bin" "$BENCH_WORK/reference.bin"; then
  echo "pieces: the rebuilt file differs from the source" >&2
  exit 1
fi

echo "pieces split seconds: $t_split"
echo "pieces join seconds: $t_join"
echo "split(1) seconds: $t_peer_split"
echo "cat(1) seconds: $t_peer_cat"
printf 'pieces split MB/s: %.1f\n' "$(echo "$size_mb / $t_split" | bc -l)"
printf 'pieces join MB/s: %.1f\n' "$(echo "$size_mb / $t_join" | bc -l)"
ratio "split+join/split+cat" "$(echo "($t_split + $t_join) / ($t_peer_split + $t_peer_cat)" | bc -l)" "<= 1.2"
