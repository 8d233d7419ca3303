# large: splitting a 6 GiB file of incompressible data into pieces of
# 4 GiB - 1 byte (the largest file on FAT32) and joining it back, beside
# split(1) and cat(1) of the same file, each step followed by a sync of
# what it wrote. Also the peak resident memory of each step.
# Needs about 18 GiB of free disk space while it runs.
"$PARTEXA_ROOT/scripts/deps.sh" time >&2
cli="$PARTEXA_BUILD/cli/partexa-cli"
runs="${PARTEXA_BENCH_RUNS:-3}"  # one run alone is swayed by the page cache left by the previous step
block=4294967295
size_mb=6144
split_options=(--size fat32)

pieces_workdir
# Incompressible: 6 GiB of a fast pseudo-random stream (AES-CTR).
openssl enc -aes-128-ctr -pass pass:partexa-large -nosalt -pbkdf2 -in /dev/zero 2>/dev/null |
  head -c $((size_mb * 1048576)) > "$src/data.bin" || true
[ "$(stat -c %s "$src/data.bin")" -eq $((size_mb * 1048576)) ] || { echo "large: cannot make the data" >&2; exit 1; }
reference_sum=$(cksum < "$src/data.bin")
sync

# peak_rss_mb CMD...: runs CMD, prints its peak resident set size in MB.
peak_rss_mb() {
  local out
  out=$( { /usr/bin/time -v "$@" >/dev/null; } 2>&1 ) || { echo "$out" >&2; return 1; }
  echo "$out" | awk -F: '/Maximum resident set size/ {printf "%.1f\n", $2 / 1024}'
}

# Between our join and the peers' split: room on the disk for the peers.
remove_our_pieces() {
  rm -f "$src"/data.bin.D*
}
pieces_times "$runs" remove_our_pieces

if [ "$(cksum < "$src/data.bin")" != "$reference_sum" ] || [ "$(cksum < "$peer/out.bin")" != "$reference_sum" ]; then
  echo "large: the rebuilt file differs from the source" >&2
  exit 1
fi
rm -f "$peer/out.bin"

# Peak memory, measured on separate runs (the sync is not the program's).
rss_split=$(rm -f "$src"/data.bin.D* && peak_rss_mb "$cli" split "$src/data.bin" --size fat32 --quiet)
rss_join=$(peak_rss_mb "$cli" join "$src/data.bin.D01" --force --quiet)
rm -f "$src"/data.bin.D*
rss_peer_split=$(rm -f "$peer"/part.* && peak_rss_mb split -b "$block" "$src/data.bin" "$peer/part.")
rss_peer_cat=$(peak_rss_mb sh -c "cat '$peer'/part.* > '$peer/out.bin'")

pieces_report large "$size_mb"
echo "large split peak RSS MB: $rss_split"
echo "large join peak RSS MB: $rss_join"
echo "split(1) peak RSS MB: $rss_peer_split"
echo "cat(1) peak RSS MB: $rss_peer_cat"
pieces_ratio "<= 1.1"
peak=$(printf '%s\n%s\n' "$rss_split" "$rss_join" | sort -g | tail -1)
printf 'peak RSS MB: %s (target < 64)\n' "$peak"
