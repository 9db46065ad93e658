#!/usr/bin/env bash
# Builds the Debian package tessaroy_<version>_<arch>.deb into $PACKAGE_DIR (default:
# build-package/) and checks it: control fields, contents, lintian, and that the extracted
# programs run. Installs what is missing first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PACKAGE_DIR:-$root/build-package}
bash "$root/scripts/install-deps.sh"
# Debian's own compiler and linker flags, with every hardening feature; build type None adds
# nothing of its own to them, as Debian's CMake packages do.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CFLAGS CXXFLAGS LDFLAGS
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
    -DTESSAROY_BUILD_TESTS=OFF -DTESSAROY_BUILD_BENCH=OFF -DTESSAROY_SETTINGS_IN_CONFIG=ON
cmake --build "$build" -j"$(nproc)"
rm -f "$build"/tessaroy_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/tessaroy_*.deb)
echo "package: $deb"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tessaroy ] || fail "Package is $(field Package)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
depends=$(field Depends)
for needed in libqt6widgets6 libgstreamer1.0-0 gstreamer1.0-libav gstreamer1.0-plugins-good \
    gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly; do
    grep -q "$needed" <<<"$depends" || fail "Depends lacks $needed: $depends"
done

id=example.brenvik.Tessaroy
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/tessaroy ./usr/bin/tessaroy-join "./usr/share/applications/$id.desktop" \
    "./usr/share/metainfo/$id.metainfo.xml" "./usr/share/icons/hicolor/scalable/apps/$id.svg" \
    ./usr/share/man/man1/tessaroy.1.gz ./usr/share/man/man1/tessaroy-join.1.gz \
    ./usr/share/doc/tessaroy/copyright ./usr/share/doc/tessaroy/changelog.gz \
    ./usr/share/bash-completion/completions/tessaroy-join \
    ./usr/share/zsh/vendor-completions/_tessaroy-join \
    ./usr/share/fish/vendor_completions.d/tessaroy-join.fish; do
    grep -qx -- "$path" <<<"$contents" || fail "the package lacks $path"
done
if grep -v -e '^\./usr/' -e '^\./$' <<<"$contents"; then fail "files outside /usr"; fi

lintian --fail-on error,warning "$deb"

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
version=$(field Version)
[ "$("$unpacked/usr/bin/tessaroy-join" --version)" = "tessaroy-join $version" ] \
    || fail "the packaged tessaroy-join does not say version $version"
[ "$("$unpacked/usr/bin/tessaroy" --version)" = "tessaroy $version" ] \
    || fail "the packaged tessaroy does not say version $version"
echo "PASS: $deb"
