# Bash completion of dt3conv, installed as
# share/bash-completion/completions/dt3conv.
#
# dt3conv joins all its arguments with single spaces into one base name, so
# the words before the one being completed are the start of that name:
# `dt3conv my f<TAB>` beside "my file.dt" completes the second word to
# "file". Offered are the base names of the *.dt files (without ".dt") and
# directories (with a "/", to go on into them), matched against the words
# joined so far. The replies are plain names: bash quotes them as file names
# (-o filenames), so names with spaces come out escaped.

# _dt3conv_dequote WORD: prints WORD as the shell would pass it on, its
# backslashes and quotes removed; a quote left open at the end is taken as
# closed there. Nothing is expanded.
_dt3conv_dequote() {
    local word=$1 out="" quote="" c i
    for ((i = 0; i < ${#word}; i++)); do
        c=${word:i:1}
        if [ "$quote" = "'" ]; then
            if [ "$c" = "'" ]; then quote=""; else out+=$c; fi
        elif [ "$quote" = '"' ]; then
            if [ "$c" = '"' ]; then
                quote=""
            elif [ "$c" = '\' ] && [[ ${word:i+1:1} == [\"\\\$\`] ]]; then
                i=$((i + 1))
                out+=${word:i:1}
            else
                out+=$c
            fi
        elif [ "$c" = "'" ] || [ "$c" = '"' ]; then
            quote=$c
        elif [ "$c" = '\' ]; then
            i=$((i + 1))
            out+=${word:i:1}
        else
            out+=$c
        fi
    done
    printf '%s' "$out"
}

# _dt3conv: the completion function (COMP_WORDS and COMP_CWORD in, COMPREPLY
# out). A base name shorter than the words typed (data.dt for "data.") and
# one whose part after the earlier words is empty are not offered.
_dt3conv() {
    local i joined="" earlier name rest directories=0
    for ((i = 1; i < COMP_CWORD; i++)); do
        joined+="$(_dt3conv_dequote "${COMP_WORDS[i]}") "
    done
    earlier=${#joined}
    joined+=$(_dt3conv_dequote "${COMP_WORDS[COMP_CWORD]}")
    COMPREPLY=()
    while IFS= read -r name; do
        rest=${name:earlier}
        if [ -d "$name" ]; then
            rest+=/
            directories=1
        elif [[ $name == *.dt && -f $name && ${name%.dt} == "$joined"* ]]; then
            rest=${rest%.dt}
        else
            continue
        fi
        [ -z "$rest" ] || COMPREPLY+=("$rest")
    done < <(compgen -f -- "$joined")
    compopt -o filenames 2>/dev/null
    [ "$directories" -eq 0 ] || compopt -o nospace 2>/dev/null
    return 0
}
complete -F _dt3conv dt3conv
