#!/usr/bin/env bash
# Builds the Debian package (package preset, CPack) and checks it without installing it on this
# machine:
#   - its control fields; Depends and Recommends naming the packages listed just below;
#   - its file list, exactly: no simulated library, test or benchmark program slips in;
#   - apt resolves it from Debian 12 alone, simulated on an empty system (no package installed);
#   - unpacked into a throw-away root, each program answers --version, and brenvale-cli loads
#     both packaged libraries from that root through its run path;
#   - postinst and postrm reload the udev rules, and pass where udev is not running;
#   - the flash station's systemd unit passes systemd-analyze verify;
#   - the man pages and the bash completion work;
#   - the icon images have their folders' sizes, and appstreamcli accepts the AppStream metadata
#     with the desktop entry it launches (no error or warning);
#   - with --lint, lintian finds no error and no warning (its other findings are shown).
# A clean Debian 12 root (debootstrap) plus apt-get install of the package's dependencies takes
# minutes here; these checks take seconds after the build (README, "Installing").
set -euo pipefail
cd "$(dirname "$0")/.."

lint=0
case "${1:-}" in
  --lint) lint=1 ;;
  "") ;;
  *) echo "usage: $0 [--lint]" >&2; exit 2 ;;
esac

# Packages the programs need: each named in Depends (dpkg-shlibdeps finds them from the
# libraries the programs and our libraries link), or in Recommends (set in cmake/package.cmake:
# udev applies the rule). A library that a program comes to load at run time instead of linking
# moves from the first list to the second, with its Recommends in cmake/package.cmake.
# libsystemd is loaded at run time, only for the console's sleep inhibitor: recommended.
depends_on=(libqt6widgets6 libqt6dbus6 libftdi1-2 libusb-1.0-0)
recommends=(udev libsystemd0)

started=$SECONDS
step() { echo "== package: $* ($((SECONDS - started)) s)"; }
fail() { echo "check-package: $*" >&2; exit 1; }

scripts/install-deps.sh

step "configure, build, cpack"
cmake --preset package >/dev/null
cmake --build --preset package
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/package/CMakeCache.txt)
deb=build/package/brenvale_${version}_amd64.deb
rm -f "$deb"
cpack --preset package >/dev/null
[ -f "$deb" ] || fail "cpack made no $deb"
build_seconds=$((SECONDS - started))

work=$(mktemp -d)
lintian_pid=
trap '[ -z "$lintian_pid" ] || kill "$lintian_pid" 2>/dev/null; rm -rf "$work"' EXIT
# lintian takes a while; it runs beside the checks below and is waited for at the end.
if [ "$lint" = 1 ]; then
  command -v lintian >/dev/null || fail "--lint needs lintian (scripts/install-deps.sh)"
  lintian --display-info --fail-on error,warning "$deb" >"$work/lintian.txt" 2>&1 &
  lintian_pid=$!
fi

step "control fields"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = brenvale ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = amd64 ] || fail "Architecture is '$(field Architecture)'"
for name in Section Priority Maintainer Homepage Description; do
  [ -n "$(field "$name")" ] || fail "no $name field"
done
# Whether the package names $2 in its field $1 (a list of packages, each maybe with a version).
names() { [[ ", $(field "$1")," =~ ,\ $2[\ ,] ]]; }
for package in "${depends_on[@]}"; do
  names Depends "$package" || fail "Depends lacks $package: $(field Depends)"
  ! names Recommends "$package" || fail "$package is in both Depends and Recommends"
done
for package in "${recommends[@]}"; do
  names Recommends "$package" || fail "Recommends lacks $package: $(field Recommends)"
  ! names Depends "$package" || fail "$package is in Depends, not only in Recommends"
done

step "file list"
expected=(
  usr/bin/brenvale
  usr/bin/brenvale-boxsim
  usr/bin/brenvale-cli
  usr/bin/brenvale-image
  usr/lib/brenvale/libbrenvale_winusb.so
  usr/lib/brenvale/libks_cvsh_2XX.so
  usr/lib/udev/rules.d/70-brenvale.rules
  usr/share/applications/brenvale.desktop
  usr/share/bash-completion/completions/brenvale-boxsim
  usr/share/bash-completion/completions/brenvale-cli
  usr/share/bash-completion/completions/brenvale-image
  usr/share/doc/brenvale/changelog.gz
  usr/share/doc/brenvale/copyright
  usr/lib/systemd/system/brenvale-watch.service
  usr/share/icons/hicolor/16x16/apps/brenvale.png
  usr/share/icons/hicolor/32x32/apps/brenvale.png
  usr/share/icons/hicolor/48x48/apps/brenvale.png
  usr/share/icons/hicolor/64x64/apps/brenvale.png
  usr/share/icons/hicolor/128x128/apps/brenvale.png
  usr/share/icons/hicolor/256x256/apps/brenvale.png
  usr/share/icons/hicolor/scalable/apps/brenvale.svg
  usr/share/man/man1/brenvale-boxsim.1.gz
  usr/share/man/man1/brenvale-cli.1.gz
  usr/share/man/man1/brenvale-image.1.gz
  usr/share/man/man1/brenvale.1.gz
  usr/share/metainfo/invalid.brenvale.brenvale.metainfo.xml
)
actual=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./||' | sort)
if [ "$actual" != "$(printf '%s\n' "${expected[@]}" | sort)" ]; then
  diff <(printf '%s\n' "${expected[@]}" | sort) <(echo "$actual") >&2 || true
  fail "the package's files differ from the expected list (< expected, > packaged)"
fi

step "dependencies resolved from Debian 12 on an empty system"
# apt simulates the install against an empty package database with this machine's package
# lists, so every dependency down to libc6 must come from Debian 12.
: >"$work/status"
if ! compgen -G '/var/lib/apt/lists/*_Packages' >/dev/null; then apt-get update -qq; fi
apt-get install --simulate --no-install-recommends -o Dir::State::status="$work/status" \
  "./$deb" >"$work/apt.txt" 2>&1 || { cat "$work/apt.txt" >&2; fail "apt cannot install $deb"; }
grep -q '^Inst brenvale ' "$work/apt.txt" || fail "apt would not install brenvale"
if grep '^Inst ' "$work/apt.txt" | grep -v '^Inst brenvale ' | grep -v 'Debian\(-Security\)\?:12'; then
  fail "the packages above would come from outside Debian 12"
fi
echo "apt: $(grep -c '^Inst ' "$work/apt.txt") packages on an empty system"

step "the programs, unpacked into a throw-away root"
root=$work/root
dpkg-deb -x "$deb" "$root"
# No network namespace of our own where unshare is refused; the commands below name their
# transport, so none of them reaches the network either way.
isolated=()
if unshare --net true 2>/dev/null; then isolated=(unshare --net); fi
run() { env -u LD_LIBRARY_PATH -u DISPLAY -u WAYLAND_DISPLAY "${isolated[@]}" "$@"; }
for program in brenvale brenvale-cli brenvale-image brenvale-boxsim; do
  answer=$(run "$root/usr/bin/$program" --version) || fail "$program --version failed"
  [ "$answer" = "$program $version" ] || fail "$program --version said '$answer'"
done
run "$root/usr/bin/brenvale" --help | grep -q '^Usage: brenvale' || fail "brenvale --help"
for program in brenvale brenvale-cli; do
  runpath=$(readelf -d "$root/usr/bin/$program" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  [ "$runpath" = '$ORIGIN/../lib/brenvale' ] || fail "$program's run path is '$runpath'"
done
# Listing the boxes loads the transport's library; the loader names the file it started.
for transport in d2xx:libks_cvsh_2XX.so winusb:libbrenvale_winusb.so; do
  LD_DEBUG=libs run "$root/usr/bin/brenvale-cli" list --transport "${transport%%:*}" \
    >/dev/null 2>"$work/loader.txt" || true
  grep -q "calling init: $root/usr/bin/../lib/brenvale/${transport#*:}" "$work/loader.txt" ||
    fail "brenvale-cli did not load the packaged ${transport#*:}"
done

step "postinst and postrm"
dpkg-deb -e "$deb" "$work/control"
mkdir -p "$work/udev-running" "$work/udev-absent"
cat >"$work/udev-running/udevadm" <<EOF
#!/bin/sh
echo "\$*" >>"$work/udevadm.log"
EOF
printf '#!/bin/sh\necho "udevd is not running" >&2\nexit 1\n' >"$work/udev-absent/udevadm"
chmod 755 "$work/udev-running/udevadm" "$work/udev-absent/udevadm"
for script in "postinst configure" "postrm remove" "postrm purge"; do
  rm -f "$work/udevadm.log"
  PATH=$work/udev-running:/usr/bin:/bin /bin/sh "$work/control/"$script ||
    fail "$script failed"
  grep -q '^control --reload-rules$' "$work/udevadm.log" || fail "$script did not reload the rules"
  grep -q '^trigger ' "$work/udevadm.log" || fail "$script did not trigger udev"
  # udev not running (a chroot, a container), and no udev at all: nothing to do, no failure.
  PATH=$work/udev-absent:/usr/bin:/bin /bin/sh "$work/control/"$script || fail "$script without udevd"
  PATH=$work/nowhere /bin/sh "$work/control/"$script || fail "$script without udevadm"
done
rm -f "$work/udevadm.log"
PATH=$work/udev-running:/usr/bin:/bin /bin/sh "$work/control/postrm" upgrade
[ ! -e "$work/udevadm.log" ] || fail "postrm upgrade reloaded udev; the new postinst does that"

step "the flash station's systemd unit"
# Checked as installed, with its program taken from the unpacked root; any finding fails.
unit=$root/usr/lib/systemd/system/brenvale-watch.service
sed "s|/usr/bin/brenvale-cli|$root/usr/bin/brenvale-cli|" "$unit" >"$work/brenvale-watch.service"
findings=$(systemd-analyze verify --man=no "$work/brenvale-watch.service" 2>&1) ||
  fail "systemd-analyze verify failed: $findings"
[ -z "$findings" ] || fail "systemd-analyze verify: $findings"

step "man pages and bash completion"
have_man=0
if command -v man >/dev/null; then
  have_man=1
else
  echo "check-package: man is not installed (package man-db): the pages' formatting is not checked"
fi
for page in "$root"/usr/share/man/man1/*.1.gz; do
  zcat "$page" | grep -q '^\.SH NAME' || fail "$page has no NAME section"
  if [ "$have_man" = 1 ]; then
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$page: $warnings"
  fi
done
completion_check=$(mktemp "$work/completion.XXXXXX")
cat >"$completion_check" <<'EOF'
source /usr/share/bash-completion/bash_completion
for f in "$1"/usr/share/bash-completion/completions/*; do source "$f"; done
complete_words() {
  local function=$1; shift
  COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}; COMPREPLY=()
  "$function"
  echo "${COMPREPLY[*]}"
}
cd "$1/usr/share/man/man1"
check() {
  local expected=$1; shift
  local got; got=$(complete_words "$@")
  [ "$got" = "$expected" ] || { echo "completion of '${*:2}': '$got', not '$expected'"; exit 1; }
}
check 'update watch list info'      _brenvale_cli brenvale-cli ''
check 'winusb'                      _brenvale_cli brenvale-cli --transport w
check 'update'                      _brenvale_cli brenvale-cli --host 127.0.0.1 u
check '--dry-run'                   _brenvale_cli brenvale-cli update --d
check 'brenvale-cli.1.gz'           _brenvale_cli brenvale-cli -v update brenvale-cl
check '--json'                      _brenvale_cli brenvale-cli list --j
check '--jobs'                      _brenvale_cli brenvale-cli watch --jo
check 'show pack convert --help --version' _brenvale_image brenvale-image ''
check '--builtin'                   _brenvale_image brenvale-image show --b
check 's srec s19 s28 s37'          _brenvale_image brenvale-image convert a b --to s
check '--force'                     _brenvale_image brenvale-image pack a b --fo
check 'brenvale-image.1.gz'         _brenvale_image brenvale-image show brenvale-im
check 'R B X W A D S E'             _brenvale_boxsim brenvale-boxsim --refuse ''
check 'brenvale-boxsim.1.gz'        _brenvale_boxsim brenvale-boxsim --flash-out brenvale-b
check '--flash-in --flash-out'      _brenvale_boxsim brenvale-boxsim --fl
EOF
bash "$completion_check" "$root" || fail "bash completion"

step "icons and AppStream metadata"
for icon in "$root"/usr/share/icons/hicolor/*x*/apps/brenvale.png; do
  size=$(basename "$(dirname "$(dirname "$icon")")")
  file -b "$icon" | grep -q "^PNG image data, ${size/x/ x }," || fail "$icon: $(file -b "$icon")"
done
grep -qx 'Icon=brenvale' "$root/usr/share/applications/brenvale.desktop" ||
  fail "the desktop entry does not name the icon brenvale"
# validate-tree reads the metadata with the desktop entry it launches (the icons, which it does
# not look at, are checked above).
appstreamcli validate-tree --no-net "$root" >"$work/appstream.txt" 2>&1 ||
  { cat "$work/appstream.txt" >&2; fail "appstreamcli refused the metadata"; }
if grep -E '^ *(E|W): ' "$work/appstream.txt"; then fail "appstreamcli found the problems above"; fi
grep -E '^ *I: ' "$work/appstream.txt" || true

if [ "$lint" = 1 ]; then
  step "lintian"
  wait "$lintian_pid" || lintian_failed=1
  lintian_pid=
  grep -v '^running with root privileges is not recommended!$' "$work/lintian.txt" || true
  if [ -n "${lintian_failed:-}" ] || grep -qE '^[EW]: ' "$work/lintian.txt"; then
    fail "lintian found errors or warnings"
  fi
fi

echo "== package: $deb passed its checks in $((SECONDS - started)) s" \
  "(build and cpack $build_seconds s)"
