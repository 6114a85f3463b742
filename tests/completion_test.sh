#!/usr/bin/env bash
# The bash completion (completion/dt3conv.bash), driven as bash drives it: the
# line typed in COMP_LINE and COMP_POINT, its words in COMP_WORDS and
# COMP_CWORD, the replies read from COMPREPLY, in a folder of *.dt files,
# other files and directories.
#
# usage: completion_test.sh COMPLETION_FILE
set -u
. "$(dirname "$0")/lib.sh"
completion=$(realpath "$1")
start_work completion

# shellcheck source=/dev/null
. "$completion"

# The folder the cases complete in.
mkdir "$work/files"
cd "$work/files" || exit 1
touch data.dt data.dt3 daily.dt notes.txt "my file.dt" "my file two.dt" "it's.dt" "x.dt.dt" .hidden.dt \
    x:1.dt key=value.dt
mkdir docs "deep dir" "an.dt"
touch "deep dir/inner.dt" docs/readme
ln -s data.dt link.dt

# The cases, one a line: the words after "dt3conv" (the last one is the word
# being completed, as typed, quotes and backslashes included), then "=>" and
# the replies expected, sorted, separated by "|".
cases=$(
    cat <<'CASES'
d                 => daily|data|deep dir/|docs/
da                => daily|data
dat               => data
data              => data
data.             =>
x                 => x.dt|x:1
x:                => 1
x:1               => 1
k                 => key=value
key=v             => value
my                => my file|my file two
my\ f             => my file|my file two
"my f             => my file|my file two
my f              => file|file two
my file\ t        => file two
my file t         => two
deep\ dir/        => deep dir/inner
deep dir/i        => dir/inner
docs/             =>
it\'s             => it's
it                => it's
an                => an.dt/
l                 => link
.h                => .hidden
nothing           =>
CASES
)

# complete_words TYPED WORD...: COMPREPLY for the line "dt3conv TYPED", whose
# words after "dt3conv" are WORD..., the last being completed, sorted and
# joined by "|".
complete_words() {
    COMP_LINE="dt3conv $1"
    COMP_POINT=${#COMP_LINE}
    shift
    COMP_WORDS=(dt3conv "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    _dt3conv
    printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd '|'
}

new_case "the completion is registered for dt3conv"
registered=$(complete -p dt3conv 2>&1)
[ "$registered" = "complete -F _dt3conv dt3conv" ] || fail "complete -p dt3conv: $registered"
end_case

while IFS= read -r row; do
    [ -n "$row" ] || continue
    typed=$(sed 's/[[:space:]]*=>.*//' <<<"$row")
    expected=$(sed 's/.*=>[[:space:]]*//' <<<"$row")
    new_case "completing 'dt3conv $typed'"
    cd "$work/files" || exit 1
    # The words as bash splits the typed line: at blanks outside quotes (not
    # escaped ones), a quote left open keeping the rest in one word, and at
    # the characters ":" and "=" outside quotes, each run of them a word of
    # its own.
    words=()
    word=""
    quote=""
    for ((i = 0; i < ${#typed}; i++)); do
        c=${typed:i:1}
        if [ -z "$quote" ] && [ "$c" = ' ' ]; then
            [ -z "$word" ] || words+=("$word")
            word=""
            continue
        fi
        if [ -z "$quote" ] && [ "$c" = '\' ]; then
            word+=$c${typed:i+1:1}
            i=$((i + 1))
            continue
        fi
        if [ -z "$quote" ] && [[ $c == [:=] ]]; then
            [[ -z $word || $word == *[:=] ]] || {
                words+=("$word")
                word=""
            }
            word+=$c
            continue
        fi
        if [ -z "$quote" ] && [[ $word == *[:=] ]]; then
            words+=("$word")
            word=""
        fi
        if [ "$c" = "$quote" ]; then
            quote=""
        elif [ -z "$quote" ] && { [ "$c" = '"' ] || [ "$c" = "'" ]; }; then
            quote=$c
        fi
        word+=$c
    done
    words+=("$word")
    got=$(complete_words "$typed" "${words[@]}")
    [ "$got" = "$expected" ] || fail "replies '$got', expected '$expected'"
    end_case
done <<<"$cases"

summary
