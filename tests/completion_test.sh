#!/usr/bin/env bash
# The bash completion (completion/dt3conv.bash), driven as bash drives it: the
# line typed in COMP_LINE and COMP_POINT, its words in COMP_WORDS and
# COMP_CWORD, the replies read from COMPREPLY, in a folder of *.dt files,
# other files and directories; then typed into an interactive bash on a
# terminal (script), where what bash lists and the arguments of the line it
# completed are read from the screen.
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
# the replies expected as bash is to insert and list them, sorted, separated
# by "|": quoted, but after an opening quote.
cases=$(
    cat <<'CASES'
d                 => daily|data|deep\ dir/|docs/
da                => daily|data
dat               => data
data              => data
data.             =>
x                 => x.dt|x:1
x:                => 1
x:1               => 1
k                 => key=value
key=v             => value
my                => my\ file|my\ file\ two
my\ f             => my\ file|my\ file\ two
"my f             => my file|my file two
my f              => file|file\ two
my file\ t        => file\ two
my file t         => two
deep\ dir/        => deep\ dir/inner
deep dir/i        => dir/inner
docs/             =>
it\'s             => it\'s
it                => it\'s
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

# in_bash KEYS: types KEYS (printf %b) at the prompt of an interactive bash
# on a terminal, in the current folder, with the completion loaded, every
# list of candidates shown at the first TAB, one a line, and dt3conv a
# function that prints its arguments; KEYS must end with a newline. Sets
# listed (the
# candidates bash listed, single spaces between them) and ran (the arguments
# the line ran dt3conv with, joined by "|", in "RAN<...>").
in_bash() {
    local i pid
    cat >"$work/rc" <<RC
PS1='READY> '
. '$completion'
bind 'set show-all-if-ambiguous on'
bind 'set completion-display-width 0'
bind 'set bell-style none'
bind 'set enable-bracketed-paste off'
dt3conv() { local IFS='|'; printf 'RAN<%s>\\n' "\$*"; }
RC
    rm -f "$work/keys" "$work/screen"
    mkfifo "$work/keys"
    timeout 20 script -q -f -c "bash --rcfile '$work/rc' --noprofile -i" "$work/screen" <"$work/keys" >/dev/null &
    pid=$!
    exec 7>"$work/keys"
    # Typed before readline reads the terminal, the keys would meet the
    # terminal's own line editing instead.
    for ((i = 0; i < 100; i++)); do
        grep -q 'READY> ' "$work/screen" 2>/dev/null && break
        sleep 0.1
    done
    printf '%b' "$1" >&7
    for ((i = 0; i < 100; i++)); do
        grep -q 'RAN<' "$work/screen" 2>/dev/null && break
        sleep 0.1
    done
    printf 'exit\n' >&7
    exec 7>&-
    wait "$pid"
    screen=$(sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$work/screen" | tr -d '\r')
    listed=$(awk '/^READY> / { prompts++; next } prompts == 1' <<<"$screen" | grep -v '^RAN<' | tr -s ' \n' '  ' |
        sed 's/^ //; s/ $//')
    ran=$(grep -m1 '^RAN<' <<<"$screen")
}

# The folder of the terminal cases: a base name beside a directory of that
# name, a directory and base names that need quoting.
mkdir "$work/terminal"
cd "$work/terminal" || exit 1
mkdir data "sub dir"
touch data.dt "my file.dt" "it's.dt" "my file two.dt"

# The cases, one a line: the keys typed (printf %b), "=>", what bash lists,
# "=>", the arguments the completed line runs dt3conv with.
terminal_cases=$(
    cat <<'CASES'
dt3conv \t\n        => data data/ it\'s my\ file my\ file\ two sub\ dir/ => RAN<>
dt3conv da\t\n      => data data/                                    => RAN<data>
dt3conv su\t\n      =>                                               => RAN<sub dir/>
dt3conv it\t\n      =>                                               => RAN<it's>
dt3conv "my file t\t\n => => RAN<my file two>
dt3conv my f\t\n    => file file\ two                                => RAN<my|file>
dt3conv my file t\t\n => => RAN<my|file|two>
CASES
)
if ! command -v script >/dev/null; then
    new_case "the completion on a terminal"
    fail "script (util-linux) is not installed: the completion cannot be typed on a terminal"
else
    while IFS= read -r row; do
        [ -n "$row" ] || continue
        keys=$(sed 's/[[:space:]]*=>.*//' <<<"$row")
        expected_list=$(awk -F '=>' '{ print $2 }' <<<"$row" | sed 's/^ *//; s/ *$//')
        expected_run=$(awk -F '=>' '{ print $3 }' <<<"$row" | sed 's/^ *//; s/ *$//')
        new_case "typing '$keys' on a terminal"
        cd "$work/terminal" || exit 1
        in_bash "$keys"
        [ "$listed" = "$expected_list" ] || fail "bash lists '$listed', expected '$expected_list'"
        [ "$ran" = "$expected_run" ] || fail "the line runs '$ran', expected '$expected_run': $screen"
    done <<<"$terminal_cases"
fi

summary
