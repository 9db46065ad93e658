#!/bin/sh
# Installs the build into a temporary prefix (and again through DESTDIR) and checks what a
# distribution would check: the exact file list, and that of each component, the desktop entry,
# the AppStream metadata and its screenshot, the file types, the manual pages and the bash
# completion.
#     install_layout.sh BUILD_DIR
set -eu
build=$1
top=$(mktemp -d "${TMPDIR:-/tmp}/tessaroy-install-XXXXXX")
trap 'rm -rf "$top"' EXIT
id=example.brenvik.Tessaroy

# The command-line joiner's component; the window's component is everything else.
join_files() {
    for f in bin/tessaroy-join share/man/man1/tessaroy-join.1.gz \
        share/bash-completion/completions/tessaroy-join \
        share/zsh/vendor-completions/_tessaroy-join \
        share/fish/vendor_completions.d/tessaroy-join.fish; do
        echo "$1/$f"
    done
}

window_files() {
    for f in bin/tessaroy \
        "share/applications/$id.desktop" "share/metainfo/$id.metainfo.xml" \
        "share/icons/hicolor/scalable/apps/$id.svg" "share/mime/packages/$id.xml" \
        share/tessaroy/screenshots/main-window.png share/tessaroy/readme.chm \
        share/man/man1/tessaroy.1.gz share/doc/tessaroy/copyright; do
        echo "$1/$f"
    done
    for size in 16 24 32 48 64 128 256; do
        echo "$1/share/icons/hicolor/${size}x${size}/apps/$id.png"
    done
}

expected() {
    join_files "$1"
    window_files "$1"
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
for component in join window; do
    name=tessaroy
    [ $component = window ] || name=tessaroy-join
    cmake --install "$build" --prefix "$top/$component" --component $name >/dev/null
    find "$top/$component" -type f | sort >"$top/found"
    ${component}_files "$top/$component" | sort >"$top/want"
    diff -u "$top/want" "$top/found" || fail "the component $name holds other files"
done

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
    gzip -dc "$root/share/man/man1/$page.1.gz" >"$top/$page.1"
    mandoc -Tlint -W warning "$top/$page.1" || fail "mandoc finds fault with $page(1)"
    MANWIDTH=80 man -l "$root/share/man/man1/$page.1.gz" 2>/dev/null | grep -q "Tessaroy $version" \
        || fail "man $page does not show version $version"
done
grep -q 'main-window.png</image>' "$root/share/metainfo/$id.metainfo.xml" \
    || fail "the metadata names no screenshot of the main window"
file "$root/share/tessaroy/screenshots/main-window.png" | grep -q 'PNG image data, [0-9]* x [0-9]*' \
    || fail "the screenshot is no PNG picture"
colours=$(identify -format '%k' "$root/share/tessaroy/screenshots/main-window.png")
[ "$colours" -gt 50 ] || fail "the screenshot has $colours colours: the window was not drawn"
# The types that only a clip's content tells, in a database of the system's types and ours;
# text that begins as Layer I audio does (UTF-16's byte order mark) stays text.
mkdir -p "$top/xdg/mime/packages" "$top/files"
cp /usr/share/mime/packages/freedesktop.org.xml "$root/share/mime/packages/$id.xml" \
    "$top/xdg/mime/packages/"
update-mime-database "$top/xdg/mime" 2>/dev/null
i=0
while [ $i -lt 20 ]; do
    printf '\377\377\304\300'
    head -c 380 /dev/zero
    i=$((i + 1))
done >"$top/files/tone.mp1"
cp "$top/files/tone.mp1" "$top/files/tone"
{ printf 'RIFF\044\011\000\000CDXAfmt \020\000\000\000'; head -c 2352 /dev/zero; } >"$top/files/AVSEQ01.DAT"
{ printf 'RIFF\044\000\000\000WAVEfmt \020\000\000\000'; head -c 40 /dev/zero; } >"$top/files/sound.dat"
printf 'Hello, world\n' | iconv -t UTF-16 >"$top/files/text"
head -c 2000 /dev/zero >"$top/files/other.dat"
type_of() {
    XDG_DATA_HOME="$top/none" XDG_DATA_DIRS="$1" gio info -a standard::content-type "$2" \
        | sed -n 's/.*content-type: //p'
}
text_type=$(type_of /usr/share "$top/files/text")
for case in tone.mp1:audio/mpeg tone:audio/mpeg AVSEQ01.DAT:video/x-cdxa sound.dat:audio/x-wav \
    "text:$text_type" other.dat:application/octet-stream; do
    type=$(type_of "$top/xdg" "$top/files/${case%%:*}")
    [ "$type" = "${case#*:}" ] || fail "${case%%:*} is $type, not ${case#*:}"
done
grep -q '^MimeType=.*video/x-cdxa;' "$root/share/applications/$id.desktop" \
    || fail "the desktop entry does not offer Tessaroy for VCD tracks"
for size in 16 256; do
    file "$root/share/icons/hicolor/${size}x${size}/apps/$id.png" | grep -q "$size x $size" \
        || fail "the ${size}px icon is not ${size}px"
done
"$root/bin/tessaroy-join" --help >/dev/null 2>&1 || fail "the installed tessaroy-join does not run"
bash "$(dirname "$0")/bash_completion.sh" "$root/share/bash-completion/completions/tessaroy-join" \
    || fail "the installed bash completion does not complete"
echo "PASS: installed files, desktop entry, metadata, manual pages, completions"
