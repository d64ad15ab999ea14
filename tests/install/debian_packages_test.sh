#!/usr/bin/env bash
# debian_packages_test.sh BUILD_DIR PROGRAMS_DIR
# The Debian packages cpack made in BUILD_DIR: libcxr1, libcxr-dev and
# cxr-tools each hold their files (cxr-tools every program of
# PROGRAMS_DIR with its manual page), their copyright and changelog;
# libcxr-dev and cxr-tools depend on libcxr1 of their own version; the
# collector reads /etc/cxr/collect.conf by default; lintian
# finds no error and no warning in any; systemd-analyze verify passes on
# the collector's units.
set -euo pipefail
build=$1
programs=$2

fail() { echo "$*" >&2; exit 1; }
deb_of() {
  local found
  found=$(ls "$build"/"$1"_*.deb 2>/dev/null) || fail "no package $1 in $build"
  echo "$found"
}
contents() { dpkg-deb --contents "$1" | awk '{print $6}'; }
has() {
  local deb=$1 list
  shift
  list=$(contents "$deb")
  for file in "$@"; do
    grep -qx -- "$file" <<<"$list" || fail "$deb lacks $file"
  done
}
lacks() {
  local deb=$1 list
  shift
  list=$(contents "$deb")
  for pattern in "$@"; do
    if grep -qE -- "$pattern" <<<"$list"; then fail "$deb holds $(grep -E -- "$pattern" <<<"$list" | head -1)"; fi
  done
}

lib=$(deb_of libcxr1)
dev=$(deb_of libcxr-dev)
tools=$(deb_of cxr-tools)
libdir=./usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
version=$(dpkg-deb --field "$lib" Version)

for deb in "$lib" "$dev" "$tools"; do
  package=$(dpkg-deb --field "$deb" Package)
  echo "$deb: $(dpkg-deb --field "$deb" Version); Depends: $(dpkg-deb --field "$deb" Depends)"
  [ "$(dpkg-deb --field "$deb" Version)" = "$version" ] || fail "$deb is not of version $version"
  has "$deb" "./usr/share/doc/$package/copyright" "./usr/share/doc/$package/changelog.gz"
done

has "$lib" "$libdir/libcxr.so.1" "$libdir/libcxr.so.$version"
lacks "$lib" '/include/' '\.so$' '\.a$' '/bin/' '/pkgconfig/'
control=$(dpkg-deb --ctrl-tarfile "$lib" | tar -t)
grep -qx './shlibs' <<<"$control" || fail "$lib has no shlibs file"
grep -qx './triggers' <<<"$control" || fail "$lib has no ldconfig trigger"

has "$dev" ./usr/include/cxr/cxr.h "$libdir/libcxr.so" "$libdir/libcxr.a" "$libdir/pkgconfig/cxr.pc" \
  "$libdir/cmake/cxr/cxrConfig.cmake"
lacks "$dev" '\.so\.[0-9]' '/bin/'

for program in $(ls "$programs"); do
  has "$tools" "./usr/bin/$program" "./usr/share/man/man1/$program.1.gz"
done
has "$tools" ./usr/share/cxr/title.rules ./usr/share/cxr/names ./usr/share/man/man5/cxrcollect.conf.5.gz ./etc/cxr/collect.conf \
  ./lib/systemd/system/cxrcollect.service ./lib/systemd/system/cxrcollect.timer \
  ./usr/lib/sysusers.d/cxr-tools.conf
lacks "$tools" '/include/' '\.so' '\.a$'

same="libcxr1 (= $version)"
for deb in "$dev" "$tools"; do
  depends=$(dpkg-deb --field "$deb" Depends | tr ',' '\n' | sed 's/^ *//')
  grep -qxF "$same" <<<"$depends" || fail "$deb does not depend on $same"
done
grep -q 'libc6' <<<"$(dpkg-deb --field "$tools" Depends)" || fail "$tools: no dependencies on the libraries it uses"

for deb in "$lib" "$dev" "$tools"; do
  lintian --fail-on error,warning --tag-display-limit 0 "$deb" || fail "lintian: $deb"
done

# The units as the package installs them, in a root that holds the
# package's files (the program, the manual pages the units name) and the
# system's targets.
root=$(mktemp -d /tmp/cxr-units-XXXXXX)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$tools" "$root"
# The collector reads by default the configuration the package installs,
# and its help says so.
dpkg-deb -x "$lib" "$root"
collect_help=$(LD_LIBRARY_PATH="$root/$libdir" "$root/usr/bin/cxrcollect" --help) ||
  fail "$tools: cxrcollect --help fails"
grep -qF '(default: /etc/cxr/collect.conf)' <<<"$(tr -s '[:space:]' ' ' <<<"$collect_help")" ||
  fail "$tools: cxrcollect does not read /etc/cxr/collect.conf by default: $collect_help"
cp -n /lib/systemd/system/*.target "$root/lib/systemd/system/"
MANPATH=$root/usr/share/man systemd-analyze verify --root="$root" \
  "$root/lib/systemd/system/cxrcollect.service" "$root/lib/systemd/system/cxrcollect.timer"
echo "the packages hold what they should; lintian and systemd-analyze find nothing"
