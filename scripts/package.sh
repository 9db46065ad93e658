#!/usr/bin/env bash
# Builds the Debian source package and the binary packages tessaroy-join and tessaroy into
# $PACKAGE_DIR (default: build-package/) with dpkg-buildpackage from debian/, twice, and checks
# them: both builds give the same bytes, the control fields and contents are what they should
# be, lintian (pedantic) finds no warning, and in a throwaway root (this system seen through
# an overlay in a mount namespace of its own) both install, pass the autopkgtest and purge
# without leaving anything behind. Installs what is missing first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${PACKAGE_DIR:-$root/build-package}
bash "$root/scripts/install-deps.sh"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

changelog=$root/debian/changelog
version=$(dpkg-parsechangelog -l "$changelog" -S Version)
upstream=${version%-*}
arch=$(dpkg --print-architecture)
# Every date that the build writes is the changelog's, also in the upstream tarball.
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$changelog" -S Timestamp)
export SOURCE_DATE_EPOCH
# The compilers' objects come from the shared cache where it has them; everything else, from
# the drawn pictures to the archives, is made again in each build.
if command -v ccache >/dev/null; then
    export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi
cmp -s "$root/debian/copyright" "$root/packaging/copyright" \
    || fail "debian/copyright is not packaging/copyright"

rm -rf "$out"
mkdir -p "$out"
# The upstream tarball: the tree as it is (new files too, ignored ones not), debian/ aside.
orig=$out/tessaroy_$upstream.orig.tar.xz
(cd "$root" && git ls-files -z --cached --others --exclude-standard -- . ':!:debian' \
    | while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done \
    | LC_ALL=C sort -z \
    | tar --null --no-recursion -T - --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 \
        --group=0 --numeric-owner --mode=go-w --transform "s,^,tessaroy-$upstream/," -cf - \
    | xz -6 -T1 >"$orig")

# One build as a packager makes it: the upstream tarball unpacked, debian/ added, then
# dpkg-buildpackage. Both builds run in the same folder, one after the other.
build() {
    local results=$out/$1 work=$out/work
    rm -rf "$work"
    mkdir -p "$work" "$results"
    cp "$orig" "$work/"
    tar -xf "$orig" -C "$work"
    cp -a "$root/debian" "$work/tessaroy-$upstream/"
    (cd "$work/tessaroy-$upstream" && dpkg-buildpackage -us -uc -j"$(nproc)") \
        >"$results/build.log" 2>&1 || { tail -50 "$results/build.log"; fail "build $1 failed"; }
    mv "$work"/*.deb "$work"/*.dsc "$work"/*.debian.tar.xz "$work"/*.buildinfo \
        "$work"/*.changes "$work"/*.orig.tar.xz "$results/"
    # What autopkgtest reads of the source: debian/ without what the build put there.
    mkdir -p "$results/source/debian"
    (cd "$work/tessaroy-$upstream/debian" && cp -a changelog control copyright source tests \
        "$results/source/debian/")
    rm -rf "$work"
}
start=$(date +%s)
build first
echo "== first build done after $(($(date +%s) - start)) s"
build second
echo "== second build done after $(($(date +%s) - start)) s"
first=$out/first
(cd "$first" && ls ./*.deb ./*.dsc ./*.tar.xz) | while read -r f; do
    cmp "$first/$f" "$out/second/$f" || fail "the two builds differ in $f"
done
echo "the two builds are the same, byte for byte"

deb() { echo "$first/${1}_${version}_$arch.deb"; }
join_deb=$(deb tessaroy-join)
gui_deb=$(deb tessaroy)
field() { dpkg-deb -f "$1" "$2"; }
for d in "$join_deb" "$gui_deb"; do
    [ "$(field "$d" Version)" = "$version" ] || fail "$d has version $(field "$d" Version)"
done
join_depends=$(field "$join_deb" Depends)
if grep -E -q 'qt6|gstreamer' <<<"$join_depends"; then
    fail "tessaroy-join depends on Qt or GStreamer: $join_depends"
fi
gui_depends=$(field "$gui_deb" Depends)
for needed in libqt6widgets6 libgstreamer1.0-0 gstreamer1.0-plugins-base \
    gstreamer1.0-plugins-good qt6-qpa-plugins; do
    grep -q "$needed" <<<"$gui_depends" || fail "tessaroy's Depends lack $needed: $gui_depends"
done
[ "$(field "$gui_deb" Recommends)" = \
    "gstreamer1.0-libav | gstreamer1.0-plugins-ugly, gstreamer1.0-plugins-bad, qt6-wayland, xchm | kchmviewer, xdg-utils" ] \
    || fail "tessaroy recommends $(field "$gui_deb" Recommends)"

contents() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sort; }
id=example.brenvik.Tessaroy
diff -u - <(contents "$join_deb") <<EOF || fail "tessaroy-join holds other files"
./usr/bin/tessaroy-join
./usr/share/bash-completion/completions/tessaroy-join
./usr/share/doc/tessaroy-join/changelog.Debian.gz
./usr/share/doc/tessaroy-join/copyright
./usr/share/fish/vendor_completions.d/tessaroy-join.fish
./usr/share/lintian/overrides/tessaroy-join
./usr/share/man/man1/tessaroy-join.1.gz
./usr/share/zsh/vendor-completions/_tessaroy-join
EOF
gui_contents=$(contents "$gui_deb")
for path in ./usr/bin/tessaroy "./usr/share/applications/$id.desktop" \
    "./usr/share/metainfo/$id.metainfo.xml" "./usr/share/icons/hicolor/scalable/apps/$id.svg" \
    "./usr/share/icons/hicolor/256x256/apps/$id.png" "./usr/share/mime/packages/$id.xml" \
    ./usr/share/tessaroy/screenshots/main-window.png ./usr/share/man/man1/tessaroy.1.gz \
    ./usr/share/doc/tessaroy/copyright ./usr/share/doc/tessaroy/changelog.Debian.gz; do
    grep -qx -- "$path" <<<"$gui_contents" || fail "tessaroy lacks $path"
done
if grep -q tessaroy-join <<<"$gui_contents"; then fail "tessaroy holds tessaroy-join's files"; fi

unpacked=$out/unpacked
dpkg-deb -x "$join_deb" "$unpacked"
dpkg-deb -x "$gui_deb" "$unpacked"
for page in tessaroy tessaroy-join; do
    zcat "$unpacked/usr/share/man/man1/$page.1.gz" >"$out/$page.1"
    mandoc -Tlint -W warning "$out/$page.1" || fail "mandoc finds fault with $page(1)"
done
desktop-file-validate "$unpacked/usr/share/applications/$id.desktop"
appstreamcli validate --no-net "$unpacked/usr/share/metainfo/$id.metainfo.xml" >/dev/null \
    || fail "the AppStream metadata does not validate"
shot=$unpacked/usr/share/tessaroy/screenshots/main-window.png
[ "$(identify -format '%m %k' "$shot")" != "" ] || fail "the screenshot is no picture"
colours=$(identify -format '%k' "$shot")
[ "$colours" -gt 50 ] || fail "the screenshot has $colours colours: nothing was drawn"

lintian --pedantic --fail-on error,warning "$first/tessaroy_${version}_$arch.changes"

# The throwaway root: this system as the lower layer of an overlay whose upper layer is a
# tmpfs, in a mount namespace that ends with this script, so nothing reaches the real one.
# After the purge, everything left in the upper layer outside the package manager's own
# records must equal what lies beneath it.
cat >"$out/throwaway.sh" <<'EOF'
set -euo pipefail
top=$1 results=$2 version=$3
mount -t tmpfs tessaroy-root "$top"
mkdir "$top/upper" "$top/work" "$top/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$top/upper,workdir=$top/work" "$top/root"
new=$top/root
mount --rbind /dev "$new/dev"
mount -t proc proc "$new/proc"
mount -t sysfs sysfs "$new/sys"
mount -t tmpfs tmpfs "$new/tmp"
mount -t tmpfs tmpfs "$new/run"
mkdir "$new/tmp/packages"
cp "$results"/*.deb "$new/tmp/packages/"
cp -a "$results/source" "$new/tmp/source"
in_root() { chroot "$new" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
in_root sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -q /tmp/packages/tessaroy_*.deb /tmp/packages/tessaroy-join_*.deb' >"$top/install.log" 2>&1 \
    || { cat "$top/install.log"; exit 1; }
for p in tessaroy tessaroy-join; do
    [ "$(in_root dpkg-query -W -f '${Status} ${Version}' "$p")" = "install ok installed $version" ] \
        || { echo "$p is not installed"; exit 1; }
done
# autopkgtest itself writes nothing into the root: no compiled Python.
in_root env PYTHONDONTWRITEBYTECODE=1 autopkgtest --no-built-binaries /tmp/source -- null
in_root sh -c 'DEBIAN_FRONTEND=noninteractive apt-get purge -y -q tessaroy tessaroy-join' >"$top/purge.log" 2>&1 \
    || { cat "$top/purge.log"; exit 1; }
in_root dpkg-query -W tessaroy tessaroy-join 2>/dev/null && { echo "still known to dpkg"; exit 1; }
left=0
cd "$top/upper"
while IFS= read -r -d '' path; do
    case $path in
        ./var/lib/dpkg/* | ./var/log/* | ./var/cache/apt/* | ./var/lib/apt/* | ./var/cache/debconf/*) continue ;;
        ./var/cache/man/*) continue ;; # man-db's index, rewritten whenever pages come or go
        ./tmp | ./run | ./dev | ./proc | ./sys) continue ;;
    esac
    if [ -d "$path" ] && [ ! -L "$path" ]; then
        [ -d "/$path" ] && continue
    elif [ -f "$path" ] && [ ! -L "$path" ] && [ -f "/$path" ]; then
        cmp -s "$path" "/$path" && continue
    elif [ -L "$path" ] && [ "$(readlink "$path")" = "$(readlink "/$path" 2>/dev/null)" ]; then
        continue
    fi
    echo "changed: ${path#.}"
    left=1
done < <(find . -mindepth 1 -print0)
exit $left
EOF
mkdir -p "$out/root"
unshare --mount --propagation private bash "$out/throwaway.sh" "$out/root" "$first" "$version" \
    </dev/null || fail "the packages did not install, pass their tests and purge cleanly"
echo "PASS: $(cd "$first" && ls ./*.deb ./*.dsc | tr '\n' ' ')"
