#!/usr/bin/env bash
# The Debian package of the host tools on this machine, as a technician meets it (run as root):
#   scripts/check-deb.sh DIR [BUILD_DIR]
# builds the package from the committed HEAD (scripts/package.sh --deb-only --out DIR) or, with
# BUILD_DIR, packages that host build tree as it is (CI: the host preset's tree, whose tests ran on
# these programs; scripts/package-deb.sh), shows lintian's verdict and that it recommends
# bash-completion, installs it with dpkg -i, finds the Linux operator guide, runs each program's
# --version and man -w, loads the
# completion in a fresh bash, removes it with dpkg -r and checks that none of its files is left.
# Exit status: 0 all of that went through; 1 anything else.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: check-deb.sh DIR [BUILD_DIR]}
build=${2:-}
package=calvera-tools

fail() { echo "check-deb.sh: $*" >&2; exit 1; }

mkdir -p "$out"
rm -f "$out"/${package}_*.deb
if [ -n "$build" ]; then
  bash "$here/package-deb.sh" "$here/.." "$out" "$build" >"$out/package.log" 2>&1 ||
    { cat "$out/package.log" >&2; fail "no package"; }
else
  bash "$here/package.sh" --deb-only --out "$out" >"$out/package.log" 2>&1 || { cat "$out/package.log" >&2; fail "no package"; }
fi
deb=$(ls "$out"/${package}_*.deb)
# The host tools are the package's programs (package-deb.sh wrote the build tree's list there, no
# fewer and no more).
mapfile -t programs < <(dpkg-deb -c "$deb" | awk '$6 ~ /^\.\/usr\/bin\/./ { sub(/^\.\/usr\/bin\//, "", $6); print $6 }')
[ ${#programs[@]} -gt 0 ] || fail "the package holds no program"
tags=$(lintian --display-info "$deb" 2>/dev/null) || true
echo "lintian $(basename "$deb"): ${tags:-no tags}"
[ -z "$tags" ] || fail "lintian has tags"
# It asks for what loads the completion, and its operator guide is the Linux one.
[ "$(dpkg-deb -f "$deb" Recommends)" = bash-completion ] || fail "the package does not recommend bash-completion"

dpkg -i "$deb" >/dev/null || fail "dpkg -i failed"
dpkg -L "$package" >"$out/files.txt"
guide=/usr/share/doc/$package/README.operator.txt
grep -q dialout "$guide" && ! grep -q Lorvex.dll "$guide" || fail "$guide is not the Linux operator guide"
[ ! -e "/usr/share/doc/$package/README.md" ] || fail "the developer README is installed as operator documentation"
echo "operator guide: $guide"
for program in "${programs[@]}"; do
  [ "$(command -v "$program")" = "/usr/bin/$program" ] || fail "$program is not /usr/bin/$program"
  version=$("$program" --version) || fail "$program --version failed"
  page=$(man -w "$program") || fail "no manual page for $program"
  echo "$version; $page"
done
# A login shell's completion loads the file by the command's name; here it is sourced by hand.
bash --norc -c 'for p in "$@"; do
  source "/usr/share/bash-completion/completions/$p" && complete -p "$p" >/dev/null || exit 1; done' \
  check-deb "${programs[@]}" || fail "the completion does not load"
echo "completion loads for ${programs[*]}"

dpkg -r "$package" >/dev/null || fail "dpkg -r failed"
left=()
while IFS= read -r path; do
  [ "$path" = /. ] && continue
  # The shared folders (/usr, /usr/share/man, ...) belong to other packages as well.
  if [ -e "$path" ] || [ -L "$path" ]; then
    [ -d "$path" ] && [ ! -L "$path" ] && dpkg -S "$path" >/dev/null 2>&1 && continue
    left+=("$path")
  fi
done <"$out/files.txt"
[ ${#left[@]} -eq 0 ] || fail "left behind after dpkg -r: ${left[*]}"
echo "dpkg -r: none of the $(wc -l <"$out/files.txt") paths of the package is left"
