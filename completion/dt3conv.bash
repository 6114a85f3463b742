# Bash completion of dt3conv, installed as
# share/bash-completion/completions/dt3conv.
#
# dt3conv joins all its arguments with single spaces into one base name, so
# the words before the one being completed are the start of that name:
# `dt3conv my f<TAB>` beside "my file.dt" completes the second word to
# "file". Offered are the base names of the *.dt files (without ".dt") and
# directories (with a "/", to go on into them), matched against the words
# joined so far. The replies are quoted here, as they are to be inserted and
# as the list shows them: bash's file-name handling (-o filenames) would mark
# each reply that names a directory with a "/" of its own, so that a base
# name beside a directory of that name, and every directory, would be listed
# wrongly.

# _dt3conv_split TEXT: sets _dt3conv_words to the words of TEXT as the shell
# would pass them on: split at blanks outside quotes, backslashes and quotes
# removed, nothing expanded. A quote left open at the end is taken as closed
# there; TEXT ending in a blank ends in an empty word.
_dt3conv_split() {
    local text=$1 word="" quote="" started=0 c i
    _dt3conv_words=()
    for ((i = 0; i < ${#text}; i++)); do
        c=${text:i:1}
        if [[ -n $quote || $c != [$' \t'] ]]; then started=1; fi
        if [ "$quote" = "'" ]; then
            if [ "$c" = "'" ]; then quote=""; else word+=$c; fi
        elif [ "$quote" = '"' ]; then
            if [ "$c" = '"' ]; then
                quote=""
            elif [ "$c" = '\' ] && [[ ${text:i+1:1} == [\"\\\$\`] ]]; then
                i=$((i + 1))
                word+=${text:i:1}
            else
                word+=$c
            fi
        elif [ "$c" = "'" ] || [ "$c" = '"' ]; then
            quote=$c
        elif [ "$c" = '\' ]; then
            i=$((i + 1))
            word+=${text:i:1}
        elif [ "$c" = ' ' ] || [ "$c" = $'\t' ]; then
            # A run of blanks ends the word before it, once.
            if [ "$started" -eq 1 ]; then
                _dt3conv_words+=("$word")
                word=""
                started=0
            fi
        else
            word+=$c
        fi
    done
    _dt3conv_words+=("$word")
}

# _dt3conv: the completion function: COMP_LINE and COMP_POINT (or, where
# they are not set, COMP_WORDS) give the words typed; COMP_WORDS[COMP_CWORD]
# is the part of the last one that the reply replaces, which is shorter when
# bash split the word at a ":" or "=" (COMP_WORDBREAKS). Sets COMPREPLY: each
# reply with backslashes before the characters the shell would take apart,
# or as it is after an opening quote, which bash closes. A base name shorter
# than the words typed (data.dt for "data.") and one whose part after the
# earlier words is empty are not offered.
_dt3conv() {
    local IFS=' ' joined earlier piece name rest quoted=0 directories=0
    if [ -n "${COMP_LINE+set}" ]; then
        _dt3conv_split "${COMP_LINE:0:${COMP_POINT:-${#COMP_LINE}}}"
    else
        _dt3conv_split "${COMP_WORDS[*]:0:COMP_CWORD+1}"
    fi
    joined="${_dt3conv_words[*]:1}"
    _dt3conv_split "${COMP_WORDS[COMP_CWORD]}"
    piece=${_dt3conv_words[0]}
    [[ ${COMP_WORDS[COMP_CWORD]} != [\"\']* ]] || quoted=1
    # After a ":" or "=" the reply goes after it.
    [[ $piece != [:=]* ]] || piece=""
    earlier=$((${#joined} - ${#piece}))
    [ "$earlier" -ge 0 ] || earlier=0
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
        [ -n "$rest" ] || continue
        [ "$quoted" -eq 1 ] || printf -v rest '%q' "$rest"
        COMPREPLY+=("$rest")
    done < <(compgen -f -- "$joined")
    [ "$directories" -eq 0 ] || compopt -o nospace 2>/dev/null
    return 0
}
complete -F _dt3conv dt3conv
