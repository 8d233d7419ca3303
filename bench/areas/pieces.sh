# pieces: splitting a 256 MiB file into blocks of 7,340,032 bytes and joining
# it back, without compression, beside split(1) and cat(1) of the same file.
# Each step is followed by a sync of what it wrote (ours flushes to disk
# before it reports success, so the peers must too).
cli="$PARTEXA_BUILD/cli/partexa-cli"
runs="${PARTEXA_BENCH_RUNS:-5}"
block=7340032
size_mb=256
split_options=(--block-bytes "$block")

pieces_workdir
head -c $((size_mb * 1048576)) /dev/urandom > "$src/data.bin"
cp "$src/data.bin" "$BENCH_WORK/reference.bin"
sync

pieces_times "$runs"

if ! cmp -s "$src/data.bin" "$BENCH_WORK/reference.bin" || ! cmp -s "$peer/out.bin" "$BENCH_WORK/reference.bin"; then
  echo "pieces: the rebuilt file differs from the source" >&2
  exit 1
fi

pieces_report pieces "$size_mb"
pieces_ratio "<= 1.2"
