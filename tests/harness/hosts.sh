# shellcheck shell=bash
# Hosts for the tests and measurements of running dt3conv on other machines,
# sourced after tests/harness/lib.sh (start_work and use_program come first):
# real sshd instances on this machine's loopback, each in a mount namespace of
# its own, where its own folder is the login's home, with its own host key and
# its own copy of the programs under test ($work/bin: use_program's, and any other
# put there before) first on the PATH that its sessions get. The client
# reaches them through an ssh configuration made here (named to GNU parallel
# by PARALLEL_SSH), which gives them the names that commands use, with a key
# pair made here: the user's ~/.ssh is neither read nor written.
#
# The caller stops them with stop_hosts, in its EXIT trap too.

host_time_limit=${host_time_limit:-280} # seconds an sshd may run at most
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

# start_host NAME [read-only|no-program|no-output|banner]: starts host NAME:
# an sshd on a free loopback port, in a mount namespace where
# $work/hosts/NAME/home is the login's home and, with read-only, that home
# and the whole work folder cannot be written; with no-program, the host has
# none of the programs under test; with no-output, its dt3conv-batch exits
# with status 0 and writes nothing; with banner, it prints a line before it
# converts, as a shell start-up that prints may.
# Writes its entry for the client's configuration to $work/client/hosts-NAME
# (client_config puts it in one) and adds its key to the client's known
# hosts. Returns 1, saying why, when it cannot start. Its sshd never outlives
# host_time_limit seconds, even where the caller is killed before its trap.
start_host() {
    local name=$1 mode=${2:-} dir=$work/hosts/$1 port pid path
    mkdir -p "$dir/home" "$dir/bin"
    path=$dir/bin:/usr/local/bin:/usr/bin:/bin
    # A host without the programs finds none, also where this machine has
    # them installed (the packages test installs them for a while).
    if [ "$mode" = no-program ]; then
        path=$dir/bin
    else
        cp "$work/bin"/* "$dir/bin/"
    fi
    if [ "$mode" = no-output ]; then
        printf '#!/bin/sh\nexit 0\n' >"$dir/bin/dt3conv-batch"
    elif [ "$mode" = banner ]; then
        mv "$dir/bin/dt3conv-batch" "$dir/bin/dt3conv-batch.real"
        printf '#!/bin/sh\necho "Welcome to %s"\nexec %q "$@"\n' "$name" "$dir/bin/dt3conv-batch.real" \
            >"$dir/bin/dt3conv-batch"
    fi
    [ ! -e "$dir/bin/dt3conv-batch" ] || chmod 755 "$dir/bin/dt3conv-batch"
    ssh-keygen -q -t ed25519 -N '' -C "$name" -f "$dir/host_key" || return 1
    for _ in 1 2 3 4 5; do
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
SetEnv PATH=$path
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
# The guide's host1, host2 and localhost are the hosts HOST... in turn, and an
# ssh that reads it, in $work/client/bin-NAME, for commands that run ssh
# themselves.
client_config() {
    local config=$work/client/$1 guide_name host
    mkdir -p "$work/client/bin-$1"
    printf '#!/bin/sh\nexec %q -F %q "$@"\n' "$(command -v ssh)" "$config" >"$work/client/bin-$1/ssh"
    chmod 755 "$work/client/bin-$1/ssh"
    shift
    : >"$config"
    for guide_name in host1 host2 localhost; do
        [ "$#" -gt 0 ] || break
        host=$1
        shift
        sed "1s/.*/Host $guide_name/" "$work/client/hosts-$host" >>"$config"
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

# start_hosts NAME[:MODE]...: makes the client's key pair and starts the
# hosts NAME... (start_host), each in the MODE given. Sets reason to why
# they cannot run here, else to nothing; and set_up_fault to 1 where that is a
# fault of this machine's set-up (a package missing, ssh-keygen failing), not
# a limit (no mount namespace, an sshd that does not start), else to 0.
start_hosts() {
    local host tool not_installed=""
    reason=""
    set_up_fault=1
    sshd=$(command -v sshd || echo /usr/sbin/sshd)
    mkdir -p "$work/client"
    [ -x "$sshd" ] || not_installed=" sshd"
    for tool in ssh ssh-keygen parallel; do
        command -v "$tool" >/dev/null || not_installed+=" $tool"
    done
    if [ -n "$not_installed" ]; then
        reason="not installed:$not_installed (tests/setup.sh installs them)"
    elif ! ssh-keygen -q -t ed25519 -N '' -C client -f "$work/client/id"; then
        reason="no key pair could be made"
    elif ! unshare --mount true 2>/dev/null; then
        set_up_fault=0
        reason="no mount namespace can be made here (root is needed)"
    else
        set_up_fault=0
        for host; do
            if ! start_host "${host%%:*}" "$([[ $host == *:* ]] && echo "${host#*:}")"; then
                reason="sshd cannot start here"
                return
            fi
        done
    fi
}

# with_hosts CONFIG COMMAND...: runs COMMAND with the client configuration
# CONFIG for GNU parallel's ssh and for the ssh first in PATH, the program
# under test next in PATH, and a home of the client's own. Returns its status.
with_hosts() {
    local config=$1
    shift
    HOME=$work/client PATH="$work/client/bin-$config:$work/bin:$PATH" \
        PARALLEL_SSH="$(command -v ssh) -F $work/client/$config" "$@"
}
