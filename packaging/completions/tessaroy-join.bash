# bash completion for tessaroy-join
_tessaroy_join() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        -o | --output | -T | --files-from)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
    esac
    local word options=1
    for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
        [[ $word == -- ]] && options=0
    done
    if [[ $options == 1 && $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-o --output= -f --force -q --quiet -T --files-from= -0
            --null --check --json -h --help --version --' -- "$cur"))
        [[ ${#COMPREPLY[@]} == 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
        return
    fi
    # Folders, and the files whose names count as clips, in any letter case.
    compopt -o filenames 2>/dev/null
    local name
    COMPREPLY=()
    while IFS= read -r name; do
        if [[ -d $name ]]; then
            COMPREPLY+=("$name")
            continue
        fi
        case ${name,,} in
            *.mpg | *.mpeg | *.m2v | *.mp1 | *.mp2 | *.mp3 | *.dat) COMPREPLY+=("$name") ;;
        esac
    done < <(compgen -f -- "$cur")
} && complete -F _tessaroy_join tessaroy-join
