# Shared helpers for bench/areas/*.sh (sourced by bench/run.sh).

# bench_workdir: a scratch folder for corpora and outputs, removed on exit.
bench_workdir() {
  BENCH_WORK="$(mktemp -d "${TMPDIR:-/tmp}/partexa-bench-XXXXXX")"
  trap 'rm -rf "$BENCH_WORK"' EXIT
}

# elapsed CMD...: runs CMD once (its output discarded), prints the wall time in seconds.
elapsed() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}

# median: the median of the numbers on standard input, one per line.
median() {
  sort -g | awk '{a[NR]=$1} END {if (NR%2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'
}

# median_seconds N CMD...: runs CMD N times, prints the median wall time in seconds.
median_seconds() {
  local n="$1"; shift
  for _ in $(seq "$n"); do elapsed "$@"; done | median
}

# corpus_text FILE: 32 MiB of C headers under /usr/include, sorted by path.
corpus_text() {
  # head closes the pipe early: under pipefail that is not a failure.
  { find /usr/include -name '*.h' -type f -print0 | sort -z | xargs -0 cat 2>/dev/null | head -c 33554432 > "$1"; } || true
}

# corpus_bin FILE: 32 MiB of programs over 100 KB under /usr/bin, sorted.
corpus_bin() {
  { find /usr/bin -maxdepth 1 -type f -size +100k -print0 | sort -z | xargs -0 cat 2>/dev/null | head -c 33554432 > "$1"; } || true
}

# corpus_text192 FILE: 192 MiB of source code and documents from what a
# Debian machine holds: every file under /usr/include, then the text files
# under /usr/share (sources, documentation, copyright files; nothing packed
# such as *.gz), in byte order of their paths. Fails, saying how much there
# was, when the machine holds less.
corpus_text192() {
  local want=201326592
  { LC_ALL=C find /usr/include -type f -print0
    LC_ALL=C find /usr/share -path /usr/share/package-lists -prune -o -type f \( \
        -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.py' \
        -o -name '*.pl' -o -name '*.pm' -o -name '*.pas' -o -name '*.pp' -o -name '*.inc' -o -name '*.sh' \
        -o -name '*.cmake' -o -name '*.el' -o -name '*.vim' -o -name '*.txt' -o -name '*.md' -o -name '*.rst' \
        -o -name '*.html' -o -name '*.xml' -o -name '*.tex' -o -name copyright -o -name changelog \) -print0
  } | LC_ALL=C sort -z | xargs -0 cat 2>/dev/null | head -c "$want" > "$1" || true
  local got
  got=$(stat -c %s "$1")
  if [ "$got" -lt "$want" ]; then
    echo "corpus_text192: this machine holds only $got bytes of such text under /usr/include and /usr/share" >&2
    return 1
  fi
}

# ratio NAME VALUE TARGET: prints the ratio line.
ratio() {
  printf 'ratio %s: %.3f (target %s)\n' "$1" "$2" "$3"
}

# corpora EXT: the text and bin corpora as $BENCH_WORK/text.EXT and
# $BENCH_WORK/bin.EXT (after bench_workdir); the run stops when one could
# not be made.
corpora() {
  # The corpus pipelines end early by design (head -c), which pipefail reports.
  corpus_text "$BENCH_WORK/text.$1" || true
  corpus_bin "$BENCH_WORK/bin.$1" || true
  corpora_made "$1" text bin
}

# corpora_made EXT NAME...: stops the run unless every $BENCH_WORK/NAME.EXT
# holds something.
corpora_made() {
  local ext="$1" c; shift
  for c in "$@"; do
    [ "$(stat -c %s "$BENCH_WORK/$c.$ext")" -gt 0 ] || { echo "no $c corpus" >&2; exit 1; }
  done
}

# median_of VALUE...: the median of the values.
median_of() {
  printf '%s\n' "$@" | median
}

# --- Whole splits and joins of a corpus (parallel, staging) -----------------
# These run partexa-cli ($cli) on copies of $BENCH_WORK/CORPUS.ref, in
# diskette-sized pieces (1.38 MB); every step is followed by a sync of what
# it wrote (ours flushes to disk before it reports success, so the peers
# must too). A round trip that does not give the corpus back stops the run,
# naming the area ($area, set by run.sh).

# fresh_copy CORPUS DIR: DIR made anew, holding the corpus as DIR/data, on disk.
fresh_copy() {
  rm -rf "$2" && mkdir -p "$2" && cp "$BENCH_WORK/$1.ref" "$2/data" && sync "$2/data"
}

# split_seconds DIR LEVEL [OPTIONS]: our split of DIR/data at LEVEL; prints
# its seconds.
split_seconds() {
  local dir="$1" level="$2"; shift 2
  elapsed bash -c '"$0" split "$1/data" --size 1.38 --level "$2" --quiet "${@:3}" && sync "$1"/data.D*' \
    "$cli" "$dir" "$level" "$@"
}

# ours_round_trip CORPUS LEVEL [OPTIONS]: split in $BENCH_WORK/ours-CORPUS-LEVEL,
# then join back over the source (OPTIONS go to both); prints the sum of
# their seconds. The pieces stay there.
ours_round_trip() {
  local corpus="$1" level="$2"; shift 2
  local dir="$BENCH_WORK/ours-$corpus-$level"
  fresh_copy "$corpus" "$dir"
  local t_split t_join
  t_split=$(split_seconds "$dir" "$level" "$@")
  rm -f "$dir/data"
  t_join=$(elapsed bash -c '"$0" join "$1/data.D01" --quiet "${@:2}" && sync "$1/data"' "$cli" "$dir" "$@")
  if ! cmp -s "$dir/data" "$BENCH_WORK/$corpus.ref"; then
    echo "$area: $corpus at $level${*:+ $*}: the rebuilt file differs from the source" >&2
    exit 1
  fi
  echo "$t_split + $t_join" | bc -l
}

# peer_round_trip CORPUS NAME PACK... -- UNPACK...: packs to
# $BENCH_WORK/peer-CORPUS-NAME/data.z, then unpacks it back; prints the sum
# of their seconds.
peer_round_trip() {
  local corpus="$1" name="$2"; shift 2
  local pack=() unpack=()
  while [ "$1" != "--" ]; do pack+=("$1"); shift; done
  shift
  unpack=("$@")
  local dir="$BENCH_WORK/peer-$corpus-$name"
  fresh_copy "$corpus" "$dir"
  local t_pack t_unpack
  t_pack=$(elapsed bash -c '"${@:2}" -c "$1/data" > "$1/data.z" && sync "$1/data.z"' _ "$dir" "${pack[@]}")
  rm -f "$dir/data"
  t_unpack=$(elapsed bash -c '"${@:2}" -c "$1/data.z" > "$1/data" && sync "$1/data"' _ "$dir" "${unpack[@]}")
  if ! cmp -s "$dir/data" "$BENCH_WORK/$corpus.ref"; then
    echo "$area: $name on $corpus: the round trip differs" >&2
    exit 1
  fi
  echo "$t_pack + $t_unpack" | bc -l
}

# --- A file cut into pieces and joined, beside split(1) and cat(1) (pieces, large)
# The file is $src/data.bin; the peers work in $peer; our split takes the
# options in the array split_options. Every step is followed by a sync of
# what it wrote (ours flushes to disk before it reports success, so the
# peers must too).

# pieces_workdir: the work folder (bench_workdir) with $src and $peer in it.
pieces_workdir() {
  bench_workdir
  src="$BENCH_WORK/src"
  peer="$BENCH_WORK/peer"
  mkdir -p "$src" "$peer"
}

# Both splits start from a folder without pieces.
pieces_ours_split() {
  rm -f "$src"/data.bin.D* && "$cli" split "$src/data.bin" "${split_options[@]}" --quiet && sync "$src"/data.bin.D*
}
# The rebuilt file replaces the source (same bytes) through a temporary
# file and a rename.
pieces_ours_join() {
  "$cli" join "$src/data.bin.D01" --force --quiet && sync "$src/data.bin"
}
pieces_peer_split() {
  rm -f "$peer"/part.* && split -b "$block" "$src/data.bin" "$peer/part." && sync "$peer"/part.*
}
pieces_peer_cat() {
  cat "$peer"/part.* > "$peer/out.bin" && sync "$peer/out.bin"
}

# pieces_times RUNS [BETWEEN]: the four steps take turns within each run,
# so that a slower spell of the shared disk weighs on all of them alike;
# the command BETWEEN, when given, runs after our join. Sets t_split,
# t_join, t_peer_split and t_peer_cat to the medians.
pieces_times() {
  local runs="$1" between="${2:-}"
  local times_split=() times_join=() times_peer_split=() times_peer_cat=()
  for _ in $(seq "$runs"); do
    times_split+=("$(elapsed pieces_ours_split)")
    times_join+=("$(elapsed pieces_ours_join)")
    if [ -n "$between" ]; then $between; fi
    times_peer_split+=("$(elapsed pieces_peer_split)")
    times_peer_cat+=("$(elapsed pieces_peer_cat)")
  done
  t_split=$(median_of "${times_split[@]}")
  t_join=$(median_of "${times_join[@]}")
  t_peer_split=$(median_of "${times_peer_split[@]}")
  t_peer_cat=$(median_of "${times_peer_cat[@]}")
}

# pieces_report NAME SIZE_MB: the seconds of the four steps and our MB/s.
pieces_report() {
  echo "$1 split seconds: $t_split"
  echo "$1 join seconds: $t_join"
  echo "split(1) seconds: $t_peer_split"
  echo "cat(1) seconds: $t_peer_cat"
  printf '%s split MB/s: %.1f\n' "$1" "$(echo "$2 / $t_split" | bc -l)"
  printf '%s join MB/s: %.1f\n' "$1" "$(echo "$2 / $t_join" | bc -l)"
}

# pieces_ratio TARGET: our split and join against split(1) and cat(1).
pieces_ratio() {
  ratio "split+join/split+cat" "$(echo "($t_split + $t_join) / ($t_peer_split + $t_peer_cat)" | bc -l)" "$1"
}
