# Bash completion of dt3conv-batch, installed as
# share/bash-completion/completions/dt3conv-batch.
#
# Offered are its options after a "-" (until "--"), job counts after -j or
# --jobs, folders after -o or --output-dir, any file after --failed-names,
# and otherwise the *.dt files and the folders, as file names (-o
# filenames: bash quotes them and marks the folders with a "/"); a name
# that begins with "-" is offered as "./-name", which no option scan takes
# for an option.

_dt3conv_batch() {
    local current=${COMP_WORDS[COMP_CWORD]} previous="" i name processors
    [ "$COMP_CWORD" -lt 1 ] || previous=${COMP_WORDS[COMP_CWORD - 1]}
    # "--jobs=N" reaches here split at the "=".
    if [ "$previous" = = ] && [ "$COMP_CWORD" -ge 2 ]; then
        previous=${COMP_WORDS[COMP_CWORD - 2]}
    fi
    [ "$current" != = ] || current=""
    COMPREPLY=()
    case $previous in
    -j | --jobs)
        processors=$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 1)
        mapfile -t COMPREPLY < <(compgen -W "$(seq 1 "$processors")" -- "$current")
        return 0
        ;;
    -o | --output-dir)
        mapfile -t COMPREPLY < <(compgen -d -- "$current")
        compopt -o filenames 2>/dev/null
        return 0
        ;;
    --failed-names)
        mapfile -t COMPREPLY < <(compgen -f -- "$current")
        compopt -o filenames 2>/dev/null
        return 0
        ;;
    esac
    for ((i = 1; i < COMP_CWORD; i++)); do
        [ "${COMP_WORDS[i]}" != -- ] || break
    done
    if [ "$i" -eq "$COMP_CWORD" ] && [[ $current == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "-0 --null -r --recursive -j --jobs= -o --output-dir= \
-u --update --check --sync --failed-names= -q --quiet -v --verbose -c --stdout -h --help -V --version --" -- "$current")
        [[ ${COMPREPLY[0]-} != *= ]] || compopt -o nospace 2>/dev/null
        return 0
    fi
    # The word as typed, its quote and backslashes taken off.
    current=${current#[\"\']}
    current=${current//\\/}
    while IFS= read -r name; do
        if [ -d "$name" ] || [[ $name == *.dt && -f $name ]]; then
            [[ $name != -* ]] || name=./$name
            COMPREPLY+=("$name")
        fi
    done < <(compgen -f -- "$current")
    compopt -o filenames 2>/dev/null
    return 0
}
complete -F _dt3conv_batch dt3conv-batch
