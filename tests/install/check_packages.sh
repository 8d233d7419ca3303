#!/usr/bin/env bash
# check_packages.sh BUILD_DIR OUT_DIR GUI(0|1): makes the Debian packages of
# BUILD_DIR into OUT_DIR (cpack) and checks them against packages.txt beside
# this script; also that the packages together hold exactly what a plain
# install does, each file in one of them, and that the control file, the
# changelog and the copyright file agree on the maintainer and the version.
# Needs dpkg-dev (dpkg-shlibdeps); the packages stay in OUT_DIR.
set -euo pipefail
build=$1 out=$2 gui=$3
table=$(dirname "$0")/packages.txt
rm -rf "$out"
mkdir -p "$out"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log" >&2; exit 1; }

failed=0
fail() { echo "$*" >&2; failed=1; }

expected=(partexa-cli)
[ "$gui" = 1 ] && expected+=(partexa)
declare -A files depends
version=
for name in "${expected[@]}"; do
  deb=$(ls "$out/${name}"_*.deb 2>/dev/null || true)
  if [ -z "$deb" ]; then
    fail "no package $name in $out"
    continue
  fi
  # The files (not folders) under usr/, each as "path size".
  files[$name]=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { p = $6; sub(/^\.\/usr\//, "", p); print p, $3 }')
  depends[$name]=$(dpkg-deb -f "$deb" Depends | sed 's/, /\n/g')
  version=$(dpkg-deb -f "$deb" Version)
done
[ $failed = 0 ] || exit 1

# The table.
while read -r subject rule pattern; do
  [[ -z $subject || $subject == \#* ]] && continue
  pattern=${pattern//@VERSION@/$version}
  if [ "$rule" = ships ]; then
    dpkg-query -L "$subject" 2>/dev/null | grep -q -x -- "$(sed 's/[.]/[.]/g; s/[*]/.*/g' <<<"$pattern")" ||
      fail "$subject (named in a Depends) holds no $pattern here"
    continue
  fi
  [ -n "${files[$subject]+set}" ] || continue   # a package this build does not make
  case $rule in
    has)
      size=$(awk -v p="$pattern" '$1 == p { print $2 }' <<<"${files[$subject]}")
      if [ -z "$size" ] || [ "$size" -eq 0 ]; then fail "$subject lacks $pattern"; fi
      ;;
    lacks)
      while read -r f _; do
        # shellcheck disable=SC2053  # the pattern is a glob
        if [[ $f == $pattern ]]; then fail "$subject holds $f"; fi
      done <<<"${files[$subject]}"
      ;;
    depends | shuns)
      found=
      while read -r entry; do
        # shellcheck disable=SC2053
        if [[ $entry == $pattern ]]; then found=$entry; fi
      done <<<"${depends[$subject]}"
      if [ "$rule" = depends ] && [ -z "$found" ]; then
        fail "$subject does not depend on $pattern: $(tr '\n' ' ' <<<"${depends[$subject]}")"
      elif [ "$rule" = shuns ] && [ -n "$found" ]; then
        fail "$subject depends on $found"
      fi
      ;;
    *) fail "packages.txt: unknown rule '$rule'" ;;
  esac
done <"$table"

# Every file of a plain install is in exactly one package: an install()
# without its component would be missing from both.
cmake --install "$build" --prefix "$out/all" >/dev/null
installed=$(cd "$out/all" && find . ! -type d | sed 's|^\./||' | sort)
packaged=$(for name in "${expected[@]}"; do awk '{ print $1 }' <<<"${files[$name]}"; done | sort)
if [ "$installed" != "$packaged" ]; then
  fail "the packages do not hold what a plain install does (< install only, > packages only):"
  diff <(echo "$installed") <(echo "$packaged") | grep '^[<>]' >&2 || true
fi

# One maintainer and one version in the control file, the changelog and the
# copyright file.
mkdir "$out/root"
for name in "${expected[@]}"; do
  deb=$(ls "$out/${name}"_*.deb)
  dpkg -x "$deb" "$out/root"
  doc=$out/root/usr/share/doc/$name
  maintainer=$(dpkg-deb -f "$deb" Maintainer)
  changelog=$(zcat "$doc/changelog.gz")
  trailer=$(sed -n 's/^ -- \(.*>\)  .*$/\1/p' <<<"$changelog" | head -n 1)
  contact=$(sed -n 's/^Upstream-Contact: //p' "$doc/copyright")
  [ "$trailer" = "$maintainer" ] || fail "$name: changelog says '$trailer', control '$maintainer'"
  [ "$contact" = "$maintainer" ] || fail "$name: copyright says '$contact', control '$maintainer'"
  [[ $maintainer == *@*.* && $maintainer != *example* ]] || fail "$name: placeholder maintainer '$maintainer'"
  [[ $(head -n 1 <<<"$changelog") == "partexa ($version) "* ]] ||
    fail "$name: the changelog's latest entry is not version $version"
done
exit $failed
