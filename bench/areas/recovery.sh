# recovery: a 1 GiB set of incompressible data with 10 % recovery pieces,
# made by `split --recovery 10%` beside `par2 create -r10` on the same pieces,
# then one lost piece rebuilt by our `repair` beside `par2 repair`; the
# split's time plain, with --checksums and with --recovery; and `test` of the
# protected set beside `sha256sum -c` of the same pieces. Every step is
# followed by a sync of what it wrote (ours flushes to disk before it reports
# success, so the peers must too). The split targets hold on 4 cores or
# more, with or without the processor's SHA instructions (the run says
# whether it has them; OPENSSL_ia32cap=":~0x20000000" turns libcrypto's use
# of them off for a run).
#
# The pieces are 64 MiB (a sixteenth of the set) where the build takes such
# pieces; a build whose blocks stop at 7 MiB uses its largest block (the set
# then has more pieces, still in one group). PARTEXA_BENCH_PIECE overrides the piece size, and
# PARTEXA_BENCH_MB the size of the set (1024 MiB; smaller for a quick look
# on a busy machine, whose figures are not the benchmark's).
"$PARTEXA_ROOT/scripts/deps.sh" par2 >&2
cli="$PARTEXA_BUILD/cli/partexa-cli"
runs="${PARTEXA_BENCH_RUNS:-3}"
size_mb="${PARTEXA_BENCH_MB:-1024}"

bench_workdir
src="$BENCH_WORK/src"
mkdir -p "$src"
head -c $((size_mb * 1048576)) /dev/urandom > "$BENCH_WORK/reference.bin"
sync

# A sixteenth of the set (64 MiB of 1 GiB), so that 10 % of par2 still
# covers a lost piece at smaller sizes.
piece="${PARTEXA_BENCH_PIECE:-$((size_mb * 65536))}"
probe="$BENCH_WORK/probe"
mkdir -p "$probe" && head -c $((piece + 100)) /dev/zero > "$probe/p"
if ! "$cli" split "$probe/p" --block-bytes "$piece" --quiet >/dev/null 2>&1; then
  echo "recovery: pieces of $piece bytes are not taken by this build; using 7340032" >&2
  piece=7340032
fi
rm -rf "$probe"

fresh() {  # fresh DIR: the source alone in DIR
  rm -rf "$1" && mkdir -p "$1" && cp "$BENCH_WORK/reference.bin" "$1/data.bin" && sync "$1/data.bin"
}
plain_split() {
  "$cli" split "$src/data.bin" --block-bytes "$piece" --quiet && sync "$src"/data.bin.D*
}
checksums_split() {
  "$cli" split "$src/data.bin" --block-bytes "$piece" --checksums --quiet && sync "$src"/data.bin.*
}
recovery_split() {
  "$cli" split "$src/data.bin" --block-bytes "$piece" --recovery 10% --quiet && sync "$src"/data.bin.*
}

# The three splits take turns, from the same fresh folder each time.
times_plain=() times_checksums=() times_recovery=()
for _ in $(seq "$runs"); do
  fresh "$src"
  times_plain+=("$(elapsed plain_split)")
  fresh "$src"
  times_checksums+=("$(elapsed checksums_split)")
  fresh "$src"
  times_recovery+=("$(elapsed recovery_split)")
done
t_plain=$(printf '%s\n' "${times_plain[@]}" | median)
t_checksums=$(printf '%s\n' "${times_checksums[@]}" | median)
t_recovery=$(printf '%s\n' "${times_recovery[@]}" | median)

# test of the protected set (every piece hashed against its records) beside
# sha256sum -c of the same pieces, from the page cache both, taking turns.
rm -f "$src/data.bin"
ours_test() {
  "$cli" test "$src/data.bin.D01" --quiet
}
sha256sum_check() {
  (cd "$src" && sha256sum -c --quiet data.bin.sha256)
}
ours_test && sha256sum_check || { echo "recovery: the protected set does not pass its checks" >&2; exit 1; }
times_test=() times_sha256sum=()
for _ in $(seq "$runs"); do
  times_test+=("$(elapsed ours_test)")
  times_sha256sum+=("$(elapsed sha256sum_check)")
done
t_test=$(printf '%s\n' "${times_test[@]}" | median)
t_sha256sum=$(printf '%s\n' "${times_sha256sum[@]}" | median)

# par2 on the same data pieces, in a folder of their own.
peer="$BENCH_WORK/peer"
mkdir -p "$peer"
cp "$src"/data.bin.D* "$peer"/
sync
par2_create() {
  (cd "$peer" && par2 create -q -q -r10 data.par2 data.bin.D* && sync data*.par2)
}
t_par2_create=$(elapsed par2_create)

pieces=$(ls "$src"/data.bin.D* | wc -l)
recovery_pieces=$(ls "$src"/data.bin.R* | wc -l)
recovery_bytes=$(cat "$src"/data.bin.R* | wc -c)
par2_bytes=$(cat "$peer"/*.par2 | wc -c)

# One lost piece, the second, rebuilt by each.
lost=data.bin.D02
cp "$src/$lost" "$BENCH_WORK/lost.ref"
rm -f "$src/$lost" "$peer/$lost"
sync
ours_repair() {
  "$cli" repair "$src/data.bin.D01" --quiet && sync "$src/$lost"
}
par2_repair() {
  (cd "$peer" && par2 repair -q -q data.par2 && sync "$lost")
}
t_repair=$(elapsed ours_repair)
t_par2_repair=$(elapsed par2_repair)
if ! cmp -s "$src/$lost" "$BENCH_WORK/lost.ref" || ! cmp -s "$peer/$lost" "$BENCH_WORK/lost.ref"; then
  echo "recovery: a rebuilt piece differs from the lost one" >&2
  exit 1
fi

echo "cores: $(nproc)"
if grep -qw sha_ni /proc/cpuinfo; then sha="yes"; else sha="no"; fi
case "${OPENSSL_ia32cap:-}" in *~0x20000000*) sha="$sha (not used: OPENSSL_ia32cap)" ;; esac
echo "SHA instructions: $sha"
echo "recovery piece size bytes: $piece"
echo "recovery data pieces: $pieces"
echo "recovery pieces: $recovery_pieces"
echo "recovery bytes: $recovery_bytes"
echo "par2 bytes: $par2_bytes"
echo "split seconds: $t_plain"
echo "split --checksums seconds: $t_checksums"
echo "split --recovery 10% seconds: $t_recovery"
echo "test seconds: $t_test"
echo "sha256sum -c seconds: $t_sha256sum"
echo "recovery create seconds (split --recovery less split): $(echo "$t_recovery - $t_plain" | bc -l)"
echo "par2 create -r10 seconds: $t_par2_create"
echo "repair seconds: $t_repair"
echo "par2 repair seconds: $t_par2_repair"
ratio "recovery-create/par2-create" "$(echo "$t_recovery / $t_par2_create" | bc -l)" "<= 0.1"
ratio "repair/par2-repair" "$(echo "$t_repair / $t_par2_repair" | bc -l)" "<= 0.1"
ratio "recovery overhead" "$(echo "$recovery_bytes / ($recovery_pieces * $piece)" | bc -l)" "<= 1.01"
ratio "split-recovery/split" "$(echo "$t_recovery / $t_plain" | bc -l)" "<= 1.3"
ratio "split-checksums/split" "$(echo "$t_checksums / $t_plain" | bc -l)" "<= 1.2"
ratio "test/sha256sum-c" "$(echo "$t_test / $t_sha256sum" | bc -l)" "<= 0.5"
