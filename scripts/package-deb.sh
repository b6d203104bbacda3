#!/usr/bin/env bash
# Builds the Debian package of the host tools (called by scripts/package.sh; usable alone):
#   calvera-tools_<version>_<arch>.deb   the host tools (the build tree's host-tools.txt, written
#       from CALVERA_HOST_TOOLS of the top-level CMakeLists.txt: calvera-cli, calvera-panel, ...)
#       in /usr/bin, their manual pages (section 1), the bash completion, and in
#       /usr/share/doc/calvera-tools/ the Linux operator guide (README.operator.txt), the copyright
#       and changelog. It recommends bash-completion, which loads the completion by command name.
#
#   scripts/package-deb.sh SOURCE_TREE OUT_DIR [BUILD_DIR]
#       configures a fresh host build of SOURCE_TREE (Release, with Debian's hardening flags from
#       dpkg-buildflags) or, with BUILD_DIR, takes that build tree as it is (CI packages the host
#       preset's tree, whose tests ran on these programs; it builds with CALVERA_HARDENING),
#       builds the host tools and their manual pages, installs them into a
#       staging folder (cmake --install with DESTDIR: the package holds what the install rules
#       say), computes the dependencies from the programs (dpkg-shlibdeps), writes the package
#       into OUT_DIR with dpkg-deb and checks it with lintian (no error, no warning).
# SOURCE_DATE_EPOCH, when set, dates the changelog and the manual pages (reproducible packages);
# else the date of the source tree's last commit, else now.
# Exit status: 0 the package is written and checked; 1 anything else.
set -euo pipefail

src=$(cd "${1:?usage: package-deb.sh SOURCE_TREE OUT_DIR}" && pwd)
mkdir -p "${2:?usage: package-deb.sh SOURCE_TREE OUT_DIR}"
out=$(cd "$2" && pwd)
given_build=${3:-}
jobs=${PACKAGE_JOBS:-2}
package=calvera-tools

for tool in dpkg-deb dpkg-shlibdeps dpkg-buildflags lintian scdoc strip; do
  command -v "$tool" >/dev/null || { echo "package-deb.sh: $tool not found (scripts/setup.sh installs it)" >&2; exit 1; }
done

scratch=$(mktemp -d /tmp/calvera-deb-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
umask 022

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$src" log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH

major=$(sed -n 's/^set(CALVERA_VERSION_MAJOR \([0-9]*\))/\1/p' "$src/CMakeLists.txt")
minor=$(sed -n 's/^set(CALVERA_VERSION_MINOR \([0-9]*\))/\1/p' "$src/CMakeLists.txt")
[ -n "$major" ] && [ -n "$minor" ] || { echo "package-deb.sh: no version in $src/CMakeLists.txt" >&2; exit 1; }
version=$major.$minor
arch=$(dpkg --print-architecture)

# The build: Debian's flags (hardening included), so the programs are built as packages are.
if [ -n "$given_build" ]; then
  build=$(cd "$given_build" && pwd)
  grep -q '^CALVERA_HARDENING:BOOL=ON' "$build/CMakeCache.txt" ||
    { echo "package-deb.sh: $build is not built with CALVERA_HARDENING" >&2; exit 1; }
  echo "package-deb.sh: the host tools of $build ($arch)"
else
  build=$scratch/build
  flags() { (cd "$src" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"); }
  echo "package-deb.sh: configuring the host tools ($arch)"
  cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=None -DCALVERA_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr \
        -DCMAKE_C_FLAGS="$(flags CFLAGS) $(flags CPPFLAGS)" -DCMAKE_CXX_FLAGS="$(flags CXXFLAGS) $(flags CPPFLAGS)" \
        -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" >"$scratch/configure.log" 2>&1 \
    || { cat "$scratch/configure.log" >&2; exit 1; }
fi
# The host tools, as the build tree lists them.
[ -s "$build/host-tools.txt" ] || { echo "package-deb.sh: $build/host-tools.txt is missing (configure the host tree)" >&2; exit 1; }
mapfile -t programs <"$build/host-tools.txt"
echo "package-deb.sh: building"
cmake --build "$build" -j "$jobs" --target "${programs[@]}" calvera-manpages >"$scratch/build.log" 2>&1 \
  || { tail -40 "$scratch/build.log" >&2; exit 1; }

# The package's tree: what the install rules put under /usr.
# (dpkg-shlibdeps looks for a package's files in debian/<package>/, beside debian/control.)
root=$scratch/shlibs/debian/$package
DESTDIR=$root cmake --install "$build" --prefix /usr >"$scratch/install.log" 2>&1 || { cat "$scratch/install.log" >&2; exit 1; }
# The package's programs are the host tools, no fewer and no more.
for installed in "$root"/usr/bin/*; do
  printf '%s\n' "${programs[@]}" | grep -qx "${installed##*/}" ||
    { echo "package-deb.sh: ${installed##*/} is installed but not a host tool of host-tools.txt" >&2; exit 1; }
done
for program in "${programs[@]}"; do
  [ -x "$root/usr/bin/$program" ] || { echo "package-deb.sh: $program was not installed" >&2; exit 1; }
  strip --remove-section=.comment --remove-section=.note --strip-unneeded "$root/usr/bin/$program"
done
gzip -9n "$root"/usr/share/man/man1/*.1
doc=$root/usr/share/doc/$package
[ -f "$doc/copyright" ] || { echo "package-deb.sh: no copyright file installed" >&2; exit 1; }
# "calvera-cli, calvera-panel, calvera-image and calvera-decode".
tool_list() {
  local i list=${programs[0]}
  for ((i = 1; i < ${#programs[@]}; ++i)); do
    if ((i == ${#programs[@]} - 1)); then list+=" and "; else list+=", "; fi
    list+=${programs[i]}
  done
  echo "$list"
}
cat >"$scratch/changelog" <<CHANGELOG
$package ($version) unstable; urgency=medium

$(printf '%s\n' "Release $version of the host tools: $(tool_list), with their manual pages and bash completion." |
  fold -s -w 70 | sed 's/ *$//; 1s/^/  * /; 2,$s/^/    /')

 -- Calvera Developers <calvera@example.org>  $(date -u -R -d "@$SOURCE_DATE_EPOCH")
CHANGELOG
gzip -9nc "$scratch/changelog" >"$doc/changelog.gz"
find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +
chmod 0755 "$root"/usr/bin/*

# Dependencies from the programs' shared libraries (dpkg-shlibdeps reads debian/control and finds
# the package's tree by its DEBIAN folder).
mkdir -p "$root/DEBIAN"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$package" "$package" >"$scratch/shlibs/debian/control"
depends=$(cd "$scratch/shlibs" && dpkg-shlibdeps -O "${programs[@]/#/debian/$package/usr/bin/}" | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "package-deb.sh: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

(cd "$root" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
installed_size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
cat >"$root/DEBIAN/control" <<CONTROL
Package: $package
Version: $version
Architecture: $arch
Maintainer: Calvera Developers <calvera@example.org>
Installed-Size: $installed_size
Depends: $depends
Recommends: bash-completion
Section: electronics
Priority: optional
Description: field-service tools for operator panels over RS-232
 The host tools of the calvera recovery: calvera-cli recovers an operator
 panel whose operating system is damaged over a serial line (and checks image
 folders and reads a panel's identification), calvera-panel is a virtual panel
 on a pseudo-terminal or a serial device, calvera-image inspects, checks and
 makes image files, and calvera-decode explains a saved trace.
 .
 /usr/share/doc/calvera-tools/README.operator.txt is the operator guide:
 ports, permissions, the image folder, messages, exit statuses, the bench.
CONTROL
# The description says what each host tool is for.
for program in "${programs[@]}"; do
  grep -q "^ .*\b$program\b" "$root/DEBIAN/control" ||
    { echo "package-deb.sh: the package's description does not name $program" >&2; exit 1; }
done
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
# Every entry dated SOURCE_DATE_EPOCH: the same tree gives the same package.
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

deb=$out/${package}_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb.part" >/dev/null
mv "$deb.part" "$deb"
echo "$deb"

# The check: lintian with no error and no warning (informational tags are shown, not refused).
lintian --fail-on error,warning --display-info "$deb" || { echo "package-deb.sh: lintian refuses $deb" >&2; exit 1; }
