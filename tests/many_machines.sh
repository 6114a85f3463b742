#!/usr/bin/env bash
# The README's recipes for converting many files on other machines, run as
# they are written against real hosts: sshd instances on this machine's
# loopback, each in a mount namespace of its own, where its own folder is the
# login's home, with its own host key and its own dt3conv first on the PATH
# that its sessions get. The client reaches them through an ssh configuration
# made here (named to GNU parallel by PARALLEL_SSH), which maps the README's
# host names to them, with a key pair made here: the user's ~/.ssh is neither
# read nor written.
#
# Over a tree of inputs whose names hold every character that a shell or a
# file transfer may mangle, each recipe must write every output byte for byte
# as dt3conv here writes it, and nothing else; with one host that cannot write
# (its home and its view of the tree read-only), it must exit with a status
# other than 0 and name every output that is missing.
#
# usage: many_machines.sh README DT3CONV
set -u
. "$(dirname "$0")/lib.sh"
readme=$(realpath "$1")
start_work machines
use_program "$(realpath "$2")"
program=${run[-1]}

host_time_limit=${host_time_limit:-120} # seconds an sshd may run at most
hosts=()       # the names of the hosts started, each with its folder $work/hosts/NAME
host_pids=()   # the time limit's process of each, whose sshd it stops with itself
login_home=$(getent passwd "$(id -u)" | cut -d: -f6)

# stop_hosts: stops every sshd started, by the PID of its time limit, which
# passes the signal on, and waits for each.
stop_hosts() {
    local pid
    for pid in "${host_pids[@]}"; do
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    host_pids=()
}
trap 'stop_hosts; chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM

# start_host NAME [read-only]: starts host NAME: an sshd on a free loopback
# port, in a mount namespace where $work/hosts/NAME/home is the login's home
# and, with read-only, that home and the whole work folder cannot be written.
# Adds its entry to the client's configuration $work/client/config and its key
# to the client's known hosts. Returns 1, saying why, when it cannot start;
# an sshd that ran is stopped at exit at the latest, and never outlives the
# time limit of the test.
start_host() {
    local name=$1 mode=${2:-} dir=$work/hosts/$1 attempt port pid
    mkdir -p "$dir/home" "$dir/bin"
    cp "$program" "$dir/bin/dt3conv"
    ssh-keygen -q -t ed25519 -N '' -C "$name" -f "$dir/host_key" || return 1
    for attempt in 1 2 3 4 5; do
        port=$((20000 + RANDOM % 40000))
        cat >"$dir/sshd_config" <<EOF
ListenAddress 127.0.0.1:$port
HostKey $dir/host_key
PidFile none
AuthorizedKeysFile $work/client/id.pub
AuthenticationMethods publickey
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PermitRootLogin prohibit-password
SetEnv PATH=$dir/bin:/usr/local/bin:/usr/bin:/bin
EOF
        # The privilege separation folder in a /run of the namespace's own.
        timeout "$host_time_limit" unshare --mount sh -c '
            mount --bind "$1" "$2" &&
            if [ "$3" = read-only ]; then
                mount -o remount,bind,ro "$2" &&
                mount --bind "$4" "$4" && mount -o remount,bind,ro "$4"
            fi &&
            mount -t tmpfs tmpfs /run && mkdir /run/sshd &&
            exec "$5" -D -e -f "$6"' sh \
            "$dir/home" "$login_home" "$mode" "$work" "$sshd" "$dir/sshd_config" \
            >"$dir/sshd.log" 2>&1 &
        pid=$!
        host_pids+=("$pid")
        while kill -0 "$pid" 2>/dev/null && ! grep -qs '^Server listening' "$dir/sshd.log"; do
            sleep 0.05
        done
        if grep -qs '^Server listening' "$dir/sshd.log"; then
            hosts+=("$name")
            printf '%s\n' "Host $name" "    HostName 127.0.0.1" "    Port $port" \
                "    HostKeyAlias $name" >>"$work/client/hosts-$name"
            echo "$name $(cat "$dir/host_key.pub")" >>"$work/client/known_hosts"
            return 0
        fi
        wait "$pid"
        grep -qs 'Address already in use' "$dir/sshd.log" || break
    done
    echo "host $name: sshd did not start: $(cat "$dir/sshd.log")"
    return 1
}

# client_config NAME HOST...: writes the client configuration NAME, where the
# README's host1, host2 and localhost are the hosts HOST... in turn.
client_config() {
    local config=$work/client/$1 readme_name host
    shift
    : >"$config"
    for readme_name in host1 host2 localhost; do
        [ "$#" -gt 0 ] || break
        host=$1
        shift
        sed "1s/.*/Host $readme_name/" "$work/client/hosts-$host" >>"$config"
    done
    cat >>"$config" <<EOF
Host *
    User $(id -un)
    IdentityFile $work/client/id
    IdentitiesOnly yes
    IdentityAgent none
    UserKnownHostsFile $work/client/known_hosts
    GlobalKnownHostsFile /dev/null
    StrictHostKeyChecking yes
    BatchMode yes
    ConnectTimeout 10
    LogLevel ERROR
EOF
}

# --- The tree ----------------------------------------------------------------
# Inputs under names that hold spaces, both quotes, $, *, ;, a backslash, a
# tab, a newline, {}, a leading dash and non-ASCII letters, in folders named
# so too; a folder named like an input, a file that is not one.
names=(
    "plain" "a b" " lead and trail " "it's" 'say "hi"' '$HOME and $(echo x)' "star*"
    "semi;colon&amp|pipe" 'back\slash' $'tab\there' $'new\nline' "{}" "brace {.} {/}"
    "-dash" "café ünïcödé" "日本語" "~tilde" '`tick` #hash %20'
    "dir with space/inner" $'odd\ndir $x;y/it'"'"'s *' "backup.dt/inside" "deep/er/est/a b"
)

# make_tree DIR: the inputs in DIR (random bytes after an ordinary header, of
# different lengths), the folder backup.dt and the file notes.txt.
make_tree() {
    local name i=0
    for name in "${names[@]}"; do
        mkdir -p "$1/$(dirname -- "$name")"
        { bytes "$H"; head -c $((i * 997 % 6000)) /dev/urandom; } >"$1/$name.dt"
        i=$((i + 1))
    done
    mkdir -p "$1/backup.dt"
    echo "not a token stream" >"$1/notes.txt"
}

# convert_here DIR: converts every input in DIR with dt3conv on this machine,
# one run each: what every recipe must write.
convert_here() {
    local input
    while IFS= read -r -d '' input; do
        (cd "$1" && "${run[@]}" "${input%.dt}") || fail "the local conversion of $(printf %q "$input") failed"
    done < <(cd "$1" && find . -type f -name '*.dt' -print0)
}

# compare_tree DIR REFERENCE: DIR holds what REFERENCE holds, byte for byte,
# but for outputs that are missing, listed in missing, and outputs that still
# hold what $work/old.dt3 holds, listed in old. Fails the case for any other
# difference.
compare_tree() {
    local dir=$1 reference=$2 name
    missing=()
    old=()
    while IFS= read -r -d '' name; do
        if [ -d "$reference/$name" ]; then
            [ -d "$dir/$name" ] || fail "$(printf %q "$name") is no longer a folder"
        elif [[ $name == *.dt3 ]] && [ ! -e "$dir/$name" ]; then
            missing+=("$name")
        elif [[ $name == *.dt3 ]] && cmp -s "$work/old.dt3" "$dir/$name"; then
            old+=("$name")
        elif ! cmp -s "$reference/$name" "$dir/$name"; then
            fail "$(printf %q "$name") differs from what dt3conv here writes"
        fi
    done < <(cd "$reference" && find . -mindepth 1 -print0)
    while IFS= read -r -d '' name; do
        [ -e "$reference/$name" ] || fail "$(printf %q "$name") was made"
    done < <(cd "$dir" && find . -mindepth 1 -print0)
}

# run_recipe CONFIG COMMAND: runs COMMAND in $work/case/tree as the README
# gives it, with the client configuration CONFIG; sets status and log.
run_recipe() {
    local config=$1 command=$2
    (cd tree && HOME=$work/client PATH="$work/bin:$PATH" PARALLEL_SSH="ssh -F $work/client/$config" \
        timeout 120 bash -c "$command") >"$work/log.txt" 2>&1 </dev/null
    status=$?
    log=$(cat "$work/log.txt")
}

# --- The hosts ---------------------------------------------------------------
sshd=$(command -v sshd || echo /usr/sbin/sshd)
mkdir -p "$work/client"
reason=""
if [ ! -x "$sshd" ] || ! command -v ssh >/dev/null || ! command -v rsync >/dev/null || ! command -v parallel >/dev/null; then
    reason="sshd, ssh, rsync or GNU parallel is not installed (tests/setup.sh installs them)"
elif ! unshare --mount true 2>/dev/null; then
    reason="no mount namespace can be made here (root is needed)"
elif ! ssh-keygen -q -t ed25519 -N '' -C client -f "$work/client/id"; then
    reason="no key pair could be made"
else
    for host in a b c broken; do
        mode=""
        [ "$host" != broken ] || mode=read-only
        if ! start_host "$host" "$mode"; then
            reason="sshd cannot start here"
            break
        fi
    done
fi
client_config good a b c
client_config failing a broken c

# --- The recipes -------------------------------------------------------------

# recipe_case NAME CONFIG COMMAND [old]: the case NAME: COMMAND run over the
# tree with the client configuration CONFIG. With the good hosts every output
# comes back, as dt3conv here writes it; with the failing one the status is
# not 0 and every missing output is named; with old, every input has an
# output from an earlier run beforehand, which counts as there, yet the status
# still is not 0. Either way nothing else changes, and nothing sent to the
# hosts is left on them.
recipe_case() {
    local config=$2 command=$3 with_old=${4:-} input name left
    new_case "$1" || return 0
    if [ -z "$command" ]; then
        fail "no command in README.md"
        return 0
    fi
    if [ -n "$reason" ]; then
        skip "$reason"
        return 0
    fi
    make_tree tree
    cp -a tree reference
    convert_here reference
    if [ -n "$with_old" ]; then
        bytes "$H 41" >"$work/old.dt3"
        while IFS= read -r -d '' input; do
            cp "$work/old.dt3" "tree/${input%.dt}.dt3"
        done < <(cd tree && find . -type f -name '*.dt' -print0)
    fi
    run_recipe "$config" "$command"
    compare_tree tree reference
    if [ "$config" = good ]; then
        [ "$status" -eq 0 ] || fail "exit status $status: $log"
        [ "${#missing[@]}${#old[@]}" = 00 ] ||
            fail "${#missing[@]} outputs missing, ${#old[@]} not written, exit status $status: $(printf '%q ' "${missing[@]}" "${old[@]}")"
    elif [ -n "$with_old" ]; then
        [ "${#old[@]}" -gt 0 ] || fail "the read-only host converted nothing, or wrote anyway: $log"
        [ "$status" -ne 0 ] || fail "exit status 0 with ${#old[@]} outputs not written"
    else
        [ "${#missing[@]}" -gt 0 ] || fail "the read-only host converted nothing, or wrote anyway: $log"
        [ "$status" -ne 0 ] || fail "exit status 0 with ${#missing[@]} outputs missing"
        for name in "${missing[@]}"; do
            [[ $log == *"$name: missing"* ]] || fail "$(printf %q "$name") is missing and not named: $log"
        done
    fi
    left=$(cd "$work/hosts" && find . -path '*/home/*' -type f)
    [ -z "$left" ] || fail "files left on the hosts: $left"
}

# Each recipe is the command under its heading in the README's "Converting
# many files".
copy=$(readme_recipe "$readme" "#### Copying to other machines")
shared=$(readme_recipe "$readme" "#### Shared storage")
recipe_case "copying to other machines" good "$copy"
recipe_case "copying to other machines, one of them read-only" failing "$copy"
recipe_case "copying to other machines, one of them read-only, over old outputs" failing "$copy" old
# The list that brings this machine in, as the README gives it, in place of
# the recipe's own.
with_this=$(sed -n '/^#### Copying to other machines/,/^#### /p' "$readme" |
    sed -n 's/.*`\(--sshlogin [^`]*localhost[^`]*\)`.*/\1/p' | head -1)
copy_with_this=${copy/--sshlogin host1,host2 /$with_this }
[ -n "$with_this" ] || copy_with_this=""
recipe_case "copying to other machines and this one" good "$copy_with_this"
recipe_case "shared storage" good "$shared"
recipe_case "shared storage, one machine read-only" failing "$shared"
recipe_case "shared storage, one machine read-only, over old outputs" failing "$shared" old

stop_hosts
summary
