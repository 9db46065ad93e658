#!/bin/sh
# Installs the build into a temporary prefix (and again through DESTDIR) and checks what a
# distribution would check: the exact file list, the desktop entry, the AppStream metadata,
# the manual pages and the bash completion.
#     install_layout.sh BUILD_DIR
set -eu
build=$1
top=$(mktemp -d "${TMPDIR:-/tmp}/tessaroy-install-XXXXXX")
trap 'rm -rf "$top"' EXIT
id=example.brenvik.Tessaroy

expected() {
    for f in bin/tessaroy bin/tessaroy-join \
        "share/applications/$id.desktop" "share/metainfo/$id.metainfo.xml" \
        "share/icons/hicolor/scalable/apps/$id.svg" \
        share/man/man1/tessaroy.1.gz share/man/man1/tessaroy-join.1.gz \
        share/doc/tessaroy/copyright share/doc/tessaroy/changelog.gz share/tessaroy/readme.chm \
        share/bash-completion/completions/tessaroy-join \
        share/zsh/vendor-completions/_tessaroy-join \
        share/fish/vendor_completions.d/tessaroy-join.fish; do
        echo "$1/$f"
    done
    for size in 16 24 32 48 64 128 256; do
        echo "$1/share/icons/hicolor/${size}x${size}/apps/$id.png"
    done
}

fail() {
    echo "FAIL: $*"
    exit 1
}

cmake --install "$build" --prefix "$top/prefix" >/dev/null
DESTDIR="$top/dest" cmake --install "$build" --prefix /usr >/dev/null
for root in "$top/prefix" "$top/dest/usr"; do
    find "$root" -type f | sort >"$top/found"
    expected "$root" | sort >"$top/want"
    diff -u "$top/want" "$top/found" || fail "installed files differ from the expected list"
done
[ -z "$(find "$top/dest" -mindepth 1 -maxdepth 1 ! -name usr)" ] || fail "DESTDIR holds more than usr/"

root=$top/prefix
desktop-file-validate "$root/share/applications/$id.desktop" || fail "the desktop entry does not validate"
grep -qx 'Exec=tessaroy %F' "$root/share/applications/$id.desktop" || fail "Exec is not 'tessaroy %F'"
appstreamcli validate --no-net "$root/share/metainfo/$id.metainfo.xml" >"$top/appstream.log" 2>&1 \
    || { cat "$top/appstream.log"; fail "the AppStream metadata does not validate"; }
version=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$root/share/metainfo/$id.metainfo.xml")
[ -n "$version" ] || fail "no release in the metadata"
for page in tessaroy tessaroy-join; do
    warnings=$(MANWIDTH=80 man --warnings -l "$root/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man $page warns: $warnings"
    MANWIDTH=80 man -l "$root/share/man/man1/$page.1.gz" 2>/dev/null | grep -q "Tessaroy $version" \
        || fail "man $page does not show version $version"
done
for size in 16 256; do
    file "$root/share/icons/hicolor/${size}x${size}/apps/$id.png" | grep -q "$size x $size" \
        || fail "the ${size}px icon is not ${size}px"
done
"$root/bin/tessaroy-join" --help >/dev/null 2>&1 || fail "the installed tessaroy-join does not run"
bash "$(dirname "$0")/bash_completion.sh" "$root/share/bash-completion/completions/tessaroy-join" \
    || fail "the installed bash completion does not complete"
echo "PASS: installed files, desktop entry, metadata, manual pages, completions"
