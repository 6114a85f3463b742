#!/usr/bin/env bash
# The completions of dt3conv in completion/, for bash, zsh and fish:
# - bash's (dt3conv.bash), driven as bash drives it: the line typed in
#   COMP_LINE and COMP_POINT, its words in COMP_WORDS and COMP_CWORD, the
#   replies read from COMPREPLY, in a folder of *.dt files, other files and
#   directories;
# - bash's and zsh's (dt3conv.zsh) typed into an interactive shell on a
#   terminal (script), where what the shell lists and the arguments of the
#   line it completed are read from the screen;
# - fish's (dt3conv.fish), asked of fish itself (complete -C) in the first
#   folder.
#
# usage: completion_test.sh COMPLETION_DIR
set -u
. "$(dirname "$0")/lib.sh"
completion_dir=$(realpath "$1")
completion=$completion_dir/dt3conv.bash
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

# fish's completion, in the first folder: the words after "dt3conv" as typed
# (escapes and quotes included), "=>", the candidates fish gives, sorted,
# separated by "|", as fish lists them before it quotes the one inserted.
fish_cases=$(
    cat <<'CASES'
d                 => daily|data|deep dir/|docs/
da                => daily|data
data              => data
data.             =>
my                => my file|my file two
my\ f             => my file|my file two
'my f             => my file|my file two
my f              => file|file two
my file t         => two
deep\ dir/        => deep dir/inner
deep dir/i        => dir/inner
docs/             =>
it                => it's
an                => an.dt/
l                 => link
.h                => .hidden
x                 => x.dt|x:1
nothing           =>
CASES
)
if ! command -v fish >/dev/null; then
    new_case "the fish completion"
    fail "fish is not installed: its completion cannot be checked"
else
    while IFS= read -r row; do
        [ -n "$row" ] || continue
        typed=$(sed 's/[[:space:]]*=>.*//' <<<"$row")
        expected=$(sed 's/.*=>[[:space:]]*//' <<<"$row")
        new_case "fish: completing 'dt3conv $typed'"
        cd "$work/files" || exit 1
        got=$(fish --no-config -c 'source $argv[1]; complete -C"dt3conv $argv[2]"' -- \
            "$completion_dir/dt3conv.fish" "$typed" 2>&1 | cut -f1 | LC_ALL=C sort | paste -sd '|')
        [ "$got" = "$expected" ] || fail "fish gives '$got', expected '$expected'"
    done <<<"$fish_cases"
fi

# in_shell SHELL KEYS: types KEYS (printf %b) at the prompt of an
# interactive SHELL (bash or zsh) on a terminal, in the current folder, with
# the completion loaded, every list of candidates shown at the first TAB, and
# dt3conv a function that prints its arguments; KEYS must end with a newline.
# Sets listed (the candidates the shell listed, sorted, joined by "|"; two
# spaces in a row end one) and ran (the arguments the line ran dt3conv with,
# joined by "|", in "RAN<...>").
in_shell() {
    local shell=$1 start
    mkdir -p "$work/home"
    if [ "$shell" = bash ]; then
        cat >"$work/home/rc" <<RC
PS1='READY> '
. '$completion'
bind 'set show-all-if-ambiguous on'
bind 'set completion-display-width 0'
bind 'set bell-style none'
bind 'set enable-bracketed-paste off'
dt3conv() { local IFS='|'; printf 'RAN<%s>\\n' "\$*"; }
RC
        start="bash --rcfile '$work/home/rc' --noprofile -i"
    else
        mkdir -p "$work/home/functions"
        cp "$completion_dir/dt3conv.zsh" "$work/home/functions/_dt3conv"
        cat >"$work/home/.zshrc" <<RC
PS1='READY> '
fpath=('$work/home/functions' \$fpath)
autoload -Uz compinit && compinit -u -D
unsetopt beep list_ambiguous
dt3conv() { print -r -- "RAN<\${(j:|:)@}>" }
RC
        start="env ZDOTDIR='$work/home' zsh -i"
    fi
    type_on_terminal "$work" "$start" "$2"
    # The list: the lines between the prompt and the line's output, but the
    # line redrawn below it; two spaces or more between candidates.
    listed=$(awk '/^READY> / { prompts++; next } prompts == 1' <<<"$screen" | sed '/^RAN</,$d' |
        grep -v '^dt3conv' | sed 's/   */\n/g; s/^ //' | sed '/^ *$/d' | LC_ALL=C sort | paste -sd '|')
    ran=$(grep -m1 '^RAN<' <<<"$screen")
}

# The folder of the terminal cases: a base name beside a directory of that
# name, directories and base names that need quoting.
mkdir "$work/terminal"
cd "$work/terminal" || exit 1
mkdir data "sub dir" "deep dir"
touch data.dt "my file.dt" "it's.dt" "my file two.dt"

# The cases, one a line: the keys typed (printf %b), "=>", what the shell
# lists, separated by "|", "=>", the arguments the completed line runs dt3conv with.
terminal_cases=$(
    cat <<'CASES'
dt3conv \t\n           => data|data/|deep\ dir/|it\'s|my\ file|my\ file\ two|sub\ dir/ => RAN<>
dt3conv da\t\n         => data|data/                                      => RAN<data>
dt3conv su\t\n         =>                                                 => RAN<sub dir/>
dt3conv de\tx\n        =>                                                 => RAN<deep dir/x>
dt3conv it\t\n         =>                                                 => RAN<it's>
dt3conv "my file t\t\n =>                                                 => RAN<my file two>
dt3conv my f\t\n       => file|file\ two                                  => RAN<my|file>
dt3conv my file t\t\n  =>                                                 => RAN<my|file|two>
CASES
)
for shell in bash zsh; do
    if ! command -v script >/dev/null || ! command -v "$shell" >/dev/null; then
        new_case "the $shell completion on a terminal"
        fail "script (util-linux) or $shell is not installed: the completion cannot be typed on a terminal"
        continue
    fi
    while IFS= read -r row; do
        [ -n "$row" ] || continue
        keys=$(sed 's/[[:space:]]*=>.*//' <<<"$row")
        expected_list=$(awk -F '=>' '{ print $2 }' <<<"$row" | sed 's/^ *//; s/ *$//' | tr '|' '\n' |
            LC_ALL=C sort | paste -sd '|')
        expected_run=$(awk -F '=>' '{ print $3 }' <<<"$row" | sed 's/^ *//; s/ *$//')
        new_case "$shell: typing '$keys' on a terminal"
        cd "$work/terminal" || exit 1
        in_shell "$shell" "$keys"
        [ "$listed" = "$expected_list" ] || fail "$shell lists '$listed', expected '$expected_list'"
        [ "$ran" = "$expected_run" ] || fail "the line runs '$ran', expected '$expected_run': $screen"
    done <<<"$terminal_cases"
done

summary
