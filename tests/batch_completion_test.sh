#!/usr/bin/env bash
# The bash completion of dt3conv-batch (completion/dt3conv-batch.bash),
# driven as bash drives it: the words in COMP_WORDS and COMP_CWORD, the
# replies read from COMPREPLY, in a folder of *.dt files, other files and
# folders.
#
# usage: batch_completion_test.sh COMPLETION_FILE
set -u
. "$(dirname "$0")/lib.sh"
completion=$(realpath "$1")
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
-          => --|--help|--jobs=|--null|--quiet|--recursive|--sync|--version|-0|-V|-h|-j|-q|-r
-- -       => -dash.dt
-j _       => JOBS
--jobs = _ => JOBS
-j x       =>
-r d       => daily.dt|data.dt|docs
ROWS

summary
