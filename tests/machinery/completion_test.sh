#!/usr/bin/env bash
# The completions of both programs in completion/, for bash, zsh and fish,
# one table of cases per way of asking, the program the first word of each:
# - bash's (PROGRAM.bash), driven as bash drives it: the line typed in
#   COMP_LINE and COMP_POINT, its words in COMP_WORDS and COMP_CWORD, the
#   replies read from COMPREPLY, in a folder of *.dt files, other files and
#   directories;
# - fish's (PROGRAM.fish), asked of fish itself (complete -C) in that folder;
# - bash's and zsh's (PROGRAM.zsh) typed into an interactive shell on a
#   terminal (script), where what the shell lists and the arguments of the
#   line it completed are read from the screen.
#
# usage: completion_test.sh COMPLETION_DIR
set -u
. "$(dirname "$0")/../harness/lib.sh"
completion_dir=$(realpath "$1")
programs=(dt3conv dt3conv-batch)
start_work completion

for program in "${programs[@]}"; do
    # shellcheck source=/dev/null
    . "$completion_dir/$program.bash"
done

# The folder the bash and fish cases complete in.
mkdir "$work/files"
cd "$work/files" || exit 1
touch data.dt data.dt3 daily.dt notes.txt "my file.dt" "my file two.dt" "it's.dt" "x.dt.dt" .hidden.dt \
    x:1.dt key=value.dt -- -dash.dt
mkdir docs "deep dir" "an.dt"
touch "deep dir/inner.dt" docs/readme
ln -s data.dt link.dt

# Every case's line starts with its program. In the expected replies, JOBS
# stands for the job counts offered, 1 to the number of processors, sorted
# as text, and JOBS1 for those of them that start with a 1.
processors=$(getconf _NPROCESSORS_ONLN)
job_counts() { seq 1 "$processors" | grep "^$1" | LC_ALL=C sort | paste -sd '|'; }

# expected_of ROW: the part of ROW after its first "=>", blanks around it
# taken off, JOBS and JOBS1 put in.
expected_of() {
    local expected
    expected=$(sed 's/^[^=]*\(=[^>][^=]*\)*=>//; s/^[[:space:]]*//; s/[[:space:]]*$//' <<<"$1")
    expected=${expected//JOBS1/$(job_counts 1)}
    echo "${expected//JOBS/$(job_counts "")}"
}

# typed_of ROW: the line typed, the part of ROW before its first "=>",
# without the blanks before it; a last word "_" stands for an empty one (the
# line ends in a blank).
typed_of() {
    local typed
    typed=$(sed 's/[[:space:]]*=>.*//' <<<"$1")
    [[ $typed != *' _' ]] || typed=${typed%_}
    echo "$typed"
}

for program in "${programs[@]}"; do
    function=_${program//-/_}
    new_case "the bash completion is registered for $program"
    registered=$(complete -p "$program" 2>&1)
    [ "$registered" = "complete -F $function $program" ] || fail "complete -p $program: $registered"
    end_case
done

# bash_words LINE: sets words to the words of LINE as bash splits a typed
# line: at blanks outside quotes (not escaped ones), a quote left open keeping
# the rest in one word, and at the characters ":" and "=" outside quotes,
# each run of them a word of its own. A line ending in a blank ends in an
# empty word.
bash_words() {
    local typed=$1 word="" quote="" c i
    words=()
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
}

# The bash cases, one a line: the line typed (the last word is the one being
# completed, as typed, quotes and backslashes included), then "=>" and the
# replies expected as bash is to insert and list them, sorted, separated by
# "|": dt3conv's quoted, but after an opening quote, and the base names of
# the *.dt files; dt3conv-batch's its options, or the names of the *.dt files
# and folders as they are, which bash quotes (-o filenames).
while IFS= read -r row; do
    typed=$(typed_of "$row")
    expected=$(expected_of "$row")
    new_case "bash: completing '$typed'"
    cd "$work/files" || exit 1
    bash_words "$typed"
    COMP_LINE=$typed
    COMP_POINT=${#COMP_LINE}
    COMP_WORDS=("${words[@]}")
    COMP_CWORD=$((${#words[@]} - 1))
    COMPREPLY=()
    "_${words[0]//-/_}"
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd '|')
    [ "$got" = "$expected" ] || fail "replies '$got', expected '$expected'"
done <<'CASES'
dt3conv d                  => daily|data|deep\ dir/|docs/
dt3conv da                 => daily|data
dt3conv dat                => data
dt3conv data               => data
dt3conv data.              =>
dt3conv x                  => x.dt|x:1
dt3conv x:                 => 1
dt3conv x:1                => 1
dt3conv k                  => key=value
dt3conv key=v              => value
dt3conv my                 => my\ file|my\ file\ two
dt3conv my\ f              => my\ file|my\ file\ two
dt3conv "my f              => my file|my file two
dt3conv my f               => file|file\ two
dt3conv my file\ t         => file\ two
dt3conv my file t          => two
dt3conv deep\ dir/         => deep\ dir/inner
dt3conv deep dir/i         => dir/inner
dt3conv docs/              =>
dt3conv it\'s              => it\'s
dt3conv it                 => it\'s
dt3conv an                 => an.dt/
dt3conv l                  => link
dt3conv .h                 => .hidden
dt3conv -                  => -dash
dt3conv nothing            =>
dt3conv-batch d            => daily.dt|data.dt|deep dir|docs
dt3conv-batch da           => daily.dt|data.dt
dt3conv-batch deep\ dir/   => deep dir/inner.dt
dt3conv-batch docs/        =>
dt3conv-batch my\          => my file two.dt|my file.dt
dt3conv-batch no           =>
dt3conv-batch --r          => --recursive
dt3conv-batch --j          => --jobs=
dt3conv-batch -            => --|--check|--failed-names=|--help|--jobs=|--null|--output-dir=|--quiet|--recursive|--stdout|--sync|--update|--verbose|--version|-0|-V|-c|-h|-j|-o|-q|-r|-u|-v
dt3conv-batch -o d         => deep dir|docs
dt3conv-batch -- -         => ./-dash.dt
dt3conv-batch _            => ./-dash.dt|.hidden.dt|an.dt|daily.dt|data.dt|deep dir|docs|it's.dt|key=value.dt|link.dt|my file two.dt|my file.dt|x.dt.dt|x:1.dt
dt3conv-batch -j _         => JOBS
dt3conv-batch --jobs=      => JOBS
dt3conv-batch --jobs=1     => JOBS1
dt3conv-batch -j x         =>
dt3conv-batch -r d         => daily.dt|data.dt|deep dir|docs
CASES

# The fish cases, in the same folder: the line typed (escapes and quotes
# included), "=>", the candidates fish gives, sorted, separated by "|", as
# fish lists them before it quotes the one inserted; folders end in a "/".
# Fish hides a reply that begins with "." until the word does: dt3conv-batch's
# "./-dash.dt" is offered once "./" is typed, and "-dash.dt", which would be
# read as an option, never.
if ! command -v fish >/dev/null; then
    new_case "the fish completions"
    fail "fish is not installed: its completions cannot be asked"
else
    while IFS= read -r row; do
        typed=$(typed_of "$row")
        expected=$(expected_of "$row")
        new_case "fish: completing '$typed'"
        cd "$work/files" || exit 1
        got=$(HOME=$work XDG_CONFIG_HOME=$work fish --no-config -c 'source $argv[1]; complete -C"$argv[2]"' -- \
            "$completion_dir/${typed%% *}.fish" "$typed" 2>&1 | cut -f1 | LC_ALL=C sort | paste -sd '|')
        [ "$got" = "$expected" ] || fail "fish gives '$got', expected '$expected'"
    done <<'CASES'
dt3conv d                  => daily|data|deep dir/|docs/
dt3conv da                 => daily|data
dt3conv data               => data
dt3conv data.              =>
dt3conv my                 => my file|my file two
dt3conv my\ f              => my file|my file two
dt3conv 'my f              => my file|my file two
dt3conv my f               => file|file two
dt3conv my file t          => two
dt3conv deep\ dir/         => deep dir/inner
dt3conv deep dir/i         => dir/inner
dt3conv docs/              =>
dt3conv it                 => it's
dt3conv an                 => an.dt/
dt3conv l                  => link
dt3conv .h                 => .hidden
dt3conv x                  => x.dt|x:1
dt3conv nothing            =>
dt3conv-batch d            => daily.dt|data.dt|deep dir/|docs/
dt3conv-batch _            => an.dt/|daily.dt|data.dt|deep dir/|docs/|it's.dt|key=value.dt|link.dt|my file two.dt|my file.dt|x.dt.dt|x:1.dt
dt3conv-batch ./-          => ./-dash.dt
dt3conv-batch deep\ dir/   => deep dir/inner.dt
dt3conv-batch no           =>
dt3conv-batch --r          => --recursive
dt3conv-batch --sy         => --sync
dt3conv-batch -o d         => deep dir/|docs/
dt3conv-batch -j 1         => JOBS1
CASES
fi

# in_shell SHELL KEYS: types KEYS (printf %b) at the prompt of an
# interactive SHELL (bash or zsh) on a terminal, in the current folder, with
# the completions loaded, every list of candidates shown at the first TAB,
# and each program a function that prints its arguments; KEYS must end with a
# newline. Sets listed (the candidates the shell listed, sorted, joined by
# "|"; two spaces in a row end one) and ran (the arguments the line ran the
# program with, joined by "|", in "RAN<...>").
in_shell() {
    local shell=$1 start program
    rm -rf "${work:?}/home"
    mkdir -p "$work/home/functions"
    if [ "$shell" = bash ]; then
        {
            echo "PS1='READY> '"
            for program in "${programs[@]}"; do
                echo ". '$completion_dir/$program.bash'"
                echo "$program() { local IFS='|'; printf 'RAN<%s>\\n' \"\$*\"; }"
            done
            echo "bind 'set show-all-if-ambiguous on'"
            echo "bind 'set completion-display-width 0'"
            echo "bind 'set bell-style none'"
            echo "bind 'set enable-bracketed-paste off'"
        } >"$work/home/rc"
        start="bash --rcfile '$work/home/rc' --noprofile -i"
    else
        {
            echo "PS1='READY> '"
            echo "fpath=('$work/home/functions' \$fpath)"
            echo "autoload -Uz compinit && compinit -u -D"
            echo "unsetopt beep list_ambiguous"
            for program in "${programs[@]}"; do
                cp "$completion_dir/$program.zsh" "$work/home/functions/_$program"
                echo "$program() { print -r -- \"RAN<\${(j:|:)@}>\" }"
            done
        } >"$work/home/.zshrc"
        start="env ZDOTDIR='$work/home' zsh -i"
    fi
    type_on_terminal "$start" "$2"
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
touch data.dt "my file.dt" "it's.dt" "my file two.dt" "deep dir/inner.dt" -- -dash.dt

# The cases, one a line: the shell, the keys typed (printf %b), "=>", what the
# shell lists, separated by "|", "=>", the arguments the completed line runs
# the program with.
while IFS= read -r row; do
    shell=${row%% *}
    keys=$(sed 's/^[a-z]* *//; s/[[:space:]]*=>.*//' <<<"$row")
    expected_list=$(awk -F '=>' '{ print $2 }' <<<"$row" | sed 's/^ *//; s/ *$//' | tr '|' '\n' |
        LC_ALL=C sort | paste -sd '|')
    expected_run=$(awk -F '=>' '{ print $3 }' <<<"$row" | sed 's/^ *//; s/ *$//')
    new_case "$shell: typing '$keys' on a terminal"
    if ! command -v script >/dev/null || ! command -v "$shell" >/dev/null; then
        fail "script (util-linux) or $shell is not installed: the completion cannot be typed on a terminal"
        continue
    fi
    cd "$work/terminal" || exit 1
    in_shell "$shell" "$keys"
    [ "$listed" = "$expected_list" ] || fail "$shell lists '$listed', expected '$expected_list'"
    [ "$ran" = "$expected_run" ] || fail "the line runs '$ran', expected '$expected_run': $screen"
done <<'CASES'
bash dt3conv \t\n                 => -dash|data|data/|deep\ dir/|it\'s|my\ file|my\ file\ two|sub\ dir/ => RAN<>
bash dt3conv da\t\n               => data|data/                                      => RAN<data>
bash dt3conv su\t\n               =>                                                 => RAN<sub dir/>
bash dt3conv de\tx\n              =>                                                 => RAN<deep dir/x>
bash dt3conv it\t\n               =>                                                 => RAN<it's>
bash dt3conv "my file t\t\n       =>                                                 => RAN<my file two>
bash dt3conv my f\t\n             => file|file\ two                                  => RAN<my|file>
bash dt3conv my file t\t\n        =>                                                 => RAN<my|file|two>
bash dt3conv-batch --rec\t\n      =>                                                 => RAN<--recursive>
bash dt3conv-batch -q it\t\n      =>                                                 => RAN<-q|it's.dt>
bash dt3conv-batch de\t\t\n       =>                                                 => RAN<deep dir/inner.dt>
bash dt3conv-batch -- -da\t\n    =>                                                 => RAN<--|./-dash.dt>
zsh dt3conv \t\n                  => -dash|data|data/|deep\ dir/|it\'s|my\ file|my\ file\ two|sub\ dir/ => RAN<>
zsh dt3conv da\t\n                => data|data/                                      => RAN<data>
zsh dt3conv su\t\n                =>                                                 => RAN<sub dir/>
zsh dt3conv de\tx\n               =>                                                 => RAN<deep dir/x>
zsh dt3conv it\t\n                =>                                                 => RAN<it's>
zsh dt3conv "my file t\t\n        =>                                                 => RAN<my file two>
zsh dt3conv my f\t\n              => file|file\ two                                  => RAN<my|file>
zsh dt3conv my file t\t\n         =>                                                 => RAN<my|file|two>
zsh dt3conv-batch --rec\t\n       =>                                                 => RAN<--recursive>
zsh dt3conv-batch -q it\t\n       =>                                                 => RAN<-q|it's.dt>
zsh dt3conv-batch de\t\t\n        =>                                                 => RAN<deep dir/inner.dt>
zsh dt3conv-batch -q -da\t\n      =>                                                 => RAN<-q|./-dash.dt>
zsh dt3conv-batch -- -da\t\n      =>                                                 => RAN<--|./-dash.dt>
CASES

summary
