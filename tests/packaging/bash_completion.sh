#!/bin/bash
# Sources tessaroy-join's bash completion and completes as bash would: options after a dash,
# shortened long options, and names that count as clips (any letter case) or folders.
#     bash_completion.sh COMPLETION_FILE
set -u
source "$1"
top=$(mktemp -d "${TMPDIR:-/tmp}/tessaroy-completion-XXXXXX")
trap 'rm -rf "$top"' EXIT
cd "$top" || exit 1
mkdir folder
touch a.mpg B.MP3 notes.txt list.txt

failed=0
complete_line() {
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _tessaroy_join
    [ ${#COMPREPLY[@]} = 0 ] || printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "
}
expect() {
    local want=$1
    shift
    local got
    got=$(complete_line "$@")
    if [[ $got != "$want" ]]; then
        echo "FAIL: '$*' completes to '$got', not '$want'"
        failed=1
    fi
}

expect '--check ' tessaroy-join --ch
expect '--files-from= --force ' tessaroy-join --f
expect '--json ' tessaroy-join -q --js
expect 'B.MP3 a.mpg folder ' tessaroy-join out.mpg ''
expect 'list.txt ' tessaroy-join -T l
expect '' tessaroy-join -- --ch
[[ $(complete -p tessaroy-join) == *_tessaroy_join* ]] || { echo "FAIL: not registered"; failed=1; }
[ $failed = 0 ] && echo "PASS: bash completion"
exit $failed
