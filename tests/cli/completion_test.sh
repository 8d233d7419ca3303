#!/usr/bin/env bash
# The bash completion of partexa-cli, run with the system's bash-completion:
# the levels, the size presets and the options come from the program itself.
# Usage: completion_test.sh COMPLETION_FILE PROGRAM_FOLDER
set -u
library=/usr/share/bash-completion/bash_completion
[ -r "$library" ] || { echo "bash-completion is not installed"; exit 77; }
source "$library"
source "$1"
PATH="$2:$PATH"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
touch set.D01 set.D02 movie.mkv.001 movie.mkv.002 backup.tar.aa backup.tar.ab notes.txt

failed=0
# Completes the words given (the last one being completed) and compares.
expect() {
  local want=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _partexa_cli partexa-cli "${COMP_WORDS[-1]}" "${COMP_WORDS[-2]}" 2>/dev/null
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
  if [ "$got" != "$want" ]; then
    echo "$*: got '$got', wanted '$want'"
    failed=1
  fi
}

expect "ppm-fast ppm-max ppm-normal " partexa-cli split f --level ppm
expect "none " partexa-cli split f --level=no
expect "cd diskette dvd fat32 " partexa-cli split f --size ""
expect "--pieces= " partexa-cli split f --pie
expect "--no-repair " partexa-cli join --no
expect "backup.tar.aa movie.mkv.001 set.D01 " partexa-cli join ""
exit $failed
