#!/usr/bin/env bash
# check_install.sh BUILD_DIR PREFIX GUI(0|1): installs BUILD_DIR into PREFIX
# and checks the installed files.
set -euo pipefail
build=$1 prefix=$2 gui=$3
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

failed=0
need() {
  for f in "$@"; do
    if [ ! -s "$prefix/$f" ]; then
      echo "missing: $f" >&2
      failed=1
    fi
  done
}
# The files packages.txt says the packages hold (the window's only with it).
packages=(partexa-cli)
[ "$gui" = 1 ] && packages+=(partexa)
for package in "${packages[@]}"; do
  mapfile -t listed < <(awk -v p="$package" '$1 == p && $2 == "has" { print $3 }' "$(dirname "$0")/packages.txt")
  need "${listed[@]}"
done
if [ "$gui" = 1 ]; then
  for size in 16 22 24 32 48 64 128 256; do
    icon=share/icons/hicolor/${size}x${size}/apps/partexa.png
    need "$icon"
    # The PNG's own width and height (bytes 16..23) are the folder's size.
    dims=$(od -An -tu1 -j16 -N8 "$prefix/$icon" | tr -s ' ' | sed 's/^ //')
    read -r a b c d e f g h <<<"$dims"
    w=$(( (a << 24) | (b << 16) | (c << 8) | d )) h2=$(( (e << 24) | (f << 16) | (g << 8) | h ))
    if [ "$w" != "$size" ] || [ "$h2" != "$size" ]; then
      echo "$icon is ${w}x${h2}" >&2
      failed=1
    fi
  done
  grep -q '^Exec=partexa %f$' "$prefix/share/applications/partexa.desktop" || { echo "desktop entry takes no file" >&2; failed=1; }
  grep -q '^MimeType=application/x-partexa-first-piece;$' "$prefix/share/applications/partexa.desktop" ||
    { echo "desktop entry declares no type" >&2; failed=1; }
  grep -q 'type="application/x-partexa-first-piece"' "$prefix/share/mime/packages/partexa.xml" ||
    { echo "shared-mime-info file lacks the type" >&2; failed=1; }
fi
[ -x "$prefix/bin/partexa-cli" ] || { echo "partexa-cli is not executable" >&2; failed=1; }

# The installed program runs, and finds its catalogue beside it.
"$prefix/bin/partexa-cli" --version | grep -q '^partexa-cli ' || { echo "--version failed" >&2; failed=1; }
out=$(LANGUAGE=es LC_ALL=C.UTF-8 "$prefix/bin/partexa-cli" info "$prefix/share/doc/partexa-cli/copyright" 2>&1 || true)
case $out in
  *"no es un conjunto de piezas"*) ;;
  *) echo "the installed program speaks no Spanish: $out" >&2; failed=1 ;;
esac
gzip -t "$prefix/share/man/man1/partexa-cli.1.gz" "$prefix/share/man/es/man1/partexa-cli.1.gz" || failed=1
exit $failed
