#!/usr/bin/env bash
# The completions of dt3conv-batch in completion/, in a folder of *.dt
# files, other files and folders: bash's (dt3conv-batch.bash) driven as bash
# drives it, the words in COMP_WORDS and COMP_CWORD and the replies read from
# COMPREPLY; fish's asked of fish itself (complete -C); zsh's typed into an
# interactive zsh on a terminal (script).
#
# usage: batch_completion_test.sh COMPLETION_DIR
set -u
. "$(dirname "$0")/lib.sh"
completion_dir=$(realpath "$1")
completion=$completion_dir/dt3conv-batch.bash
start_work batch-completion

# shellcheck source=/dev/null
. "$completion"

mkdir "$work/files"
cd "$work/files" || exit 1
touch data.dt data.dt3 daily.dt notes.txt "my file.dt" -- "-dash.dt"
mkdir docs
touch docs/inner.dt

new_case "the completion is registered for dt3conv-batch"
registered=$(complete -p dt3conv-batch 2>&1)
[ "$registered" = "complete -F _dt3conv_batch dt3conv-batch" ] || fail "complete -p dt3conv-batch: $registered"
end_case

# Rows: the words after "dt3conv-batch", split as bash splits them (at
# blanks and "="), the last being completed ("_" for an empty one); then
# "=>" and the replies expected, sorted, separated by "|".
processors=$(getconf _NPROCESSORS_ONLN)  # the job counts offered: 1 to this
while IFS= read -r row; do
    typed=${row%%=>*}
    typed=${typed%"${typed##*[! ]}"}
    expected=${row#*=> }
    [ "$expected" != "$row" ] || expected=""
    expected=${expected//JOBS/$(seq 1 "$processors" | sort | paste -sd '|')}
    new_case "completing 'dt3conv-batch $typed'"
    cd "$work/files" || exit 1
    read -ra words <<<"$typed"
    [ "${words[-1]}" != _ ] || words[-1]=""
    COMP_WORDS=(dt3conv-batch "${words[@]}")
    COMP_CWORD=${#words[@]}
    COMPREPLY=()
    _dt3conv_batch
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd '|')
    [ "$got" = "$expected" ] || fail "replies '$got', expected '$expected'"
    end_case
done <<'ROWS'
d          => daily.dt|data.dt|docs
da         => daily.dt|data.dt
docs/      => docs/inner.dt
my\        => my file.dt
no         =>
--r        => --recursive
--j        => --jobs=
-          => --|--help|--jobs=|--null|--quiet|--recursive|--stdout|--sync|--version|-0|-V|-c|-h|-j|-q|-r
-- -       => ./-dash.dt
_          => ./-dash.dt|daily.dt|data.dt|docs|my file.dt
-j _       => JOBS
--jobs = _ => JOBS
-j x       =>
-r d       => daily.dt|data.dt|docs
ROWS

# Fish: rows as above, the line typed after "dt3conv-batch " ("_" for
# none); the replies are fish's, folders with their "/". Fish hides a reply
# that begins with "." until the word does: "./-dash.dt" is offered once
# "./" is typed, and "-dash.dt", which would be read as an option, never.
while IFS= read -r row; do
    typed=${row%% =>*}
    [ "$typed" != _ ] || typed=""
    expected=${row#*=> }
    [ "$expected" != "$row" ] || expected=""
    new_case "fish: completing 'dt3conv-batch $typed'"
    cd "$work/files" || exit 1
    if ! command -v fish >/dev/null; then
        fail "fish is not installed: its completion cannot be asked"
        continue
    fi
    got=$(HOME=$work XDG_CONFIG_HOME=$work fish --no-config -c 'source $argv[1]; complete -C"dt3conv-batch $argv[2]"' -- \
        "$completion_dir/dt3conv-batch.fish" "$typed" 2>&1 | cut -f1 | LC_ALL=C sort | paste -sd '|')
    [ "$got" = "$expected" ] || fail "fish gives '$got', expected '$expected'"
done <<'ROWS'
d => daily.dt|data.dt|docs/
_ => daily.dt|data.dt|docs/|my file.dt
./- => ./-dash.dt
docs/ => docs/inner.dt
no =>
--r => --recursive
--sy => --sync
-j 1 => 1|10|11|12|13|14|15
ROWS

# Zsh: the keys typed after "dt3conv-batch " on a terminal, then what the
# completed line runs dt3conv-batch with (a function that prints its
# arguments).
zsh_line() {
    mkdir -p "$work/zsh/functions"
    cp "$completion_dir/dt3conv-batch.zsh" "$work/zsh/functions/_dt3conv-batch"
    cat >"$work/zsh/.zshrc" <<RC
PS1='READY> '
fpath=('$work/zsh/functions' \$fpath)
autoload -Uz compinit && compinit -u -D
unsetopt beep
dt3conv-batch() { print -r -- "RAN<\${(j:|:)@}>" }
RC
    type_on_terminal "$work" "env ZDOTDIR='$work/zsh' zsh -i" "dt3conv-batch $1"
    ran=$(grep -m1 '^RAN<' <<<"$screen")
}
while IFS= read -r row; do
    keys=${row%% =>*}
    expected=${row#*=> }
    new_case "zsh: typing 'dt3conv-batch $keys' on a terminal"
    cd "$work/files" || exit 1
    if ! command -v zsh >/dev/null || ! command -v script >/dev/null; then
        fail "zsh or script (util-linux) is not installed: the completion cannot be typed"
        continue
    fi
    zsh_line "$keys"
    [ "$ran" = "$expected" ] || fail "the line runs '$ran', expected '$expected'"
done <<'ROWS'
--rec\t\n => RAN<--recursive>
-q dai\t\n => RAN<-q|daily.dt>
do\t\t\n => RAN<docs/inner.dt>
-q -da\t\n => RAN<-q|./-dash.dt>
-- -da\t\n => RAN<--|./-dash.dt>
ROWS

summary
