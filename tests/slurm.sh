#!/usr/bin/env bash
# The README's Slurm recipe, run as it is printed against a real Slurm
# started here: munged with a key and a socket of its own, slurmctld and
# three slurmd nodes, each node in a network namespace of its own on a
# bridge made here (no traffic leaves the machine), from a slurm.conf
# written here, with state, spool and log folders of their own, every
# daemon under a time limit and stopped by its PID at the end, also on
# failure. Nodes n1 and n2 make the partition "good"; n1 and n3 the
# partition "broken", where n3 sees the trees read-only.
#
# Over a tree of awkward names, the job array must write every output byte
# for byte as dt3conv here writes it, and its final step end with status 0;
# on the broken partition, the final step must end with a status other than
# 0 and name every file not converted, the others converted exactly.
#
# usage: slurm.sh README DT3CONV DT3CONV_BATCH SCRIPT
# (SCRIPT: examples/slurm/convert-array.sh, which the README names by its
# installed path)
set -u
. "$(dirname "$0")/lib.sh"
readme=$(realpath "$1")
script_source=$(realpath "$4")
start_work slurm
use_program "$(realpath "$2")"
cp "$(realpath "$3")" "$work/bin/dt3conv-batch"
. "$(dirname "$0")/awkward_tree.sh"

daemon_time_limit=240 # seconds a daemon may run at most
slurm=$work/slurm     # the daemons' files
trees=$work/trees     # the trees the jobs convert: what n3 sees read-only
mkdir -p "$slurm/state" "$trees"
pids=()               # the time limit of each daemon, which passes a signal on
namespaces=()
bridge=""

# stop_slurm: stops every daemon started, by the PID of its time limit, the
# last started first, and removes the namespaces and the bridge.
stop_slurm() {
    local i namespace
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null
        wait "${pids[i]}" 2>/dev/null
    done
    pids=()
    for namespace in "${namespaces[@]}"; do
        ip netns del "$namespace" 2>/dev/null
    done
    namespaces=()
    [ -z "$bridge" ] || ip link del "$bridge" 2>/dev/null
    bridge=""
}
trap 'stop_slurm; chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM

# start_daemon LOG COMMAND...: starts COMMAND in the background under the
# time limit, its output in $slurm/LOG.
start_daemon() {
    local log=$1
    shift
    timeout "$daemon_time_limit" "$@" >"$slurm/$log" 2>&1 &
    pids+=($!)
}

# wait_until SECONDS COMMAND...: true once COMMAND succeeds, tried every
# 0.2 s; false after SECONDS.
wait_until() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@" >/dev/null 2>&1; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.2
    done
}

# nodes_idle: true when the three nodes are idle.
nodes_idle() { [ "$(sinfo -h -N -o '%N %t' | sort -u | tr '\n' ' ')" = "n1 idle n2 idle n3 idle " ]; }

# start_slurm: starts munged, the network, slurmctld and the nodes. Sets
# reason to why they cannot run here (empty when they run) and set_up_fault
# to 1 where that is a fault of this machine's set-up (a package missing).
start_slurm() {
    local tool missing="" net port ctld_port i namespace
    reason=""
    set_up_fault=1
    for tool in munged mungekey slurmctld slurmd sbatch sinfo ip nsenter unshare; do
        command -v "$tool" >/dev/null || missing+=" $tool"
    done
    if [ -n "$missing" ]; then
        reason="not installed:$missing (tests/setup.sh installs them)"
        return
    fi
    set_up_fault=0
    if [ "$(id -u)" -ne 0 ]; then
        reason="the daemons and the namespaces need root"
        return
    fi
    mungekey --create --keyfile="$slurm/munge.key" || { reason="mungekey cannot make a key"; return; }
    chmod 400 "$slurm/munge.key"
    start_daemon munged.out munged --foreground --force --socket="$slurm/munge.socket" \
        --key-file="$slurm/munge.key" --pid-file="$slurm/munged.pid" \
        --log-file="$slurm/munged.log" --seed-file="$slurm/munged.seed"
    if ! wait_until 20 sh -c 'munge -n -S "$1" | unmunge -S "$1"' sh "$slurm/munge.socket"; then
        reason="munged does not start here: $(cat "$slurm/munged.out" "$slurm/munged.log" 2>/dev/null)"
        return
    fi

    # A bridge of this test's own, with the controller's address, and each
    # node's namespace joined to it by a pair of virtual links.
    net=10.$((200 + RANDOM % 50)).$((RANDOM % 250))
    bridge=dt3br$$
    if ! { ip link add "$bridge" type bridge && ip addr add "$net.1/24" dev "$bridge" &&
        ip link set "$bridge" up; } 2>"$slurm/net.log"; then
        bridge=""
        reason="no network bridge can be made here: $(cat "$slurm/net.log")"
        return
    fi
    for i in 1 2 3; do
        namespace=dt3conv-$$-n$i
        if ! { ip netns add "$namespace" && namespaces+=("$namespace") &&
            ip link add "dt3h$$$i" type veth peer name "dt3n$$$i" &&
            ip link set "dt3n$$$i" netns "$namespace" &&
            ip link set "dt3h$$$i" master "$bridge" up &&
            ip -n "$namespace" addr add "$net.$((10 + i))/24" dev "dt3n$$$i" &&
            ip -n "$namespace" link set "dt3n$$$i" up && ip -n "$namespace" link set lo up; } 2>"$slurm/net.log"; then
            reason="no network namespace can be made here: $(cat "$slurm/net.log")"
            return
        fi
    done

    port=$((20000 + RANDOM % 20000))
    ctld_port=$((port + 1))
    export SLURM_CONF=$slurm/slurm.conf
    cat >"$SLURM_CONF" <<EOF
ClusterName=dt3conv
SlurmctldHost=$(hostname -s)($net.1)
SlurmctldPort=$ctld_port
SlurmdPort=$port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$slurm/munge.socket
CredType=cred/munge
StateSaveLocation=$slurm/state
SlurmdSpoolDir=$slurm/spool-%n
SlurmctldPidFile=$slurm/slurmctld.pid
SlurmdPidFile=$slurm/slurmd-%n.pid
SlurmctldLogFile=$slurm/slurmctld.log
SlurmdLogFile=$slurm/slurmd-%n.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/builtin
MpiDefault=none
ReturnToService=2
JobCompType=jobcomp/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MinJobAge=5
NodeName=n1 NodeAddr=$net.11 CPUs=1 State=UNKNOWN
NodeName=n2 NodeAddr=$net.12 CPUs=1 State=UNKNOWN
NodeName=n3 NodeAddr=$net.13 CPUs=1 State=UNKNOWN
PartitionName=good Nodes=n1,n2 Default=YES MaxTime=10 State=UP
PartitionName=broken Nodes=n1,n3 MaxTime=10 State=UP
EOF
    start_daemon slurmctld.out slurmctld -D -c -f "$SLURM_CONF"
    for i in 1 2 3; do
        # Each in its network namespace, entered without the fresh /sys that
        # ip netns exec mounts (slurmd needs the system's cgroups), and n3
        # in a mount namespace of its own, where the trees cannot be
        # written.
        start_daemon "slurmd-n$i.out" nsenter --net="/run/netns/dt3conv-$$-n$i" unshare --mount sh -c '
            if [ "$1" = n3 ]; then
                mount --bind "$2" "$2" && mount -o remount,bind,ro "$2" "$2" || exit 1
            fi
            exec slurmd -D -N "$1" -f "$3"' sh "n$i" "$trees" "$SLURM_CONF"
    done
    if ! wait_until 60 nodes_idle; then
        reason="slurmctld and slurmd do not start here: $(sinfo -h -N -o '%N %t' 2>&1 | sort -u | tr '\n' ' ')$(tail -q -n 2 "$slurm"/slurm*.log 2>/dev/null | tr '\n' ' ')"
        return
    fi
}

# slurm_case NAME PARTITION COMMAND: the case NAME: COMMAND, the README's,
# run over a fresh tree in $trees with sbatch sending the array to
# PARTITION. On good every output is as dt3conv here writes it and the
# status is 0; on broken the status is not 0 and every output missing is
# named, as the final step's list names it, and the others are exact.
slurm_case() {
    local partition=$2 command=$3 tree name input listed
    new_case "$1" || return 0
    if [ -z "$command" ]; then
        fail "no Slurm command in README.md"
        return 0
    fi
    if [ -n "$reason" ] && [ "$set_up_fault" -eq 1 ]; then
        fail "$reason"
        return 0
    elif [ -n "$reason" ]; then
        skip "$reason"
        return 0
    fi
    tree=$trees/$partition
    rm -rf "$tree" "$work/case/reference"
    make_tree "$tree"
    cp -a "$tree" reference
    convert_here reference
    (cd "$tree" && SBATCH_PARTITION=$partition PATH="$work/bin:$PATH" \
        timeout 180 bash -c "$command") >"$work/log.txt" 2>&1 </dev/null
    status=$?
    log=$(cat "$work/log.txt")
    # What the README's command makes beside the outputs: the list of names
    # and the folder of the tasks' reports.
    [ -f "$tree/dt3conv.list" ] || fail "no list of names was made: $log"
    listed=()
    if [ -f "$tree/dt3conv-reports/not-converted" ]; then
        while IFS= read -r -d '' name; do
            listed+=("${name}3")
        done <"$tree/dt3conv-reports/not-converted"
    elif [ "$partition" = broken ]; then
        fail "the final step left no list of the files not converted: $log"
    fi
    rm -rf "$tree/dt3conv.list" "$tree/dt3conv-reports"
    compare_tree "$tree" reference
    if [ "$partition" = good ]; then
        [ "$status" -eq 0 ] || fail "exit status $status: $log"
        [ "${#missing[@]}" -eq 0 ] ||
            fail "${#missing[@]} outputs missing, exit status $status: $(printf '%q ' "${missing[@]}")"
    else
        [ "${#missing[@]}" -gt 0 ] || fail "the read-only node converted nothing, or wrote anyway: $log"
        [ "$status" -ne 0 ] || fail "exit status 0 with ${#missing[@]} outputs missing"
        [ "$(printf '%s\0' "${missing[@]}" | sort -z | tr '\0' '\n')" = \
            "$(printf '%s\0' "${listed[@]}" | sort -z | tr '\0' '\n')" ] ||
            fail "the list of files not converted is not the list of outputs missing: $(printf '%q ' "${listed[@]}")"
        for name in "${missing[@]}"; do
            input=${name%3}
            case $input in
            *[![:print:]]*) input=$(printf '%q' "$input") ;;
            esac
            [[ $log == *"$input: not converted"* ]] || fail "$(printf %q "$name") is missing and not named: $log"
        done
    fi
}

start_slurm
command=$(readme_recipe "$readme" "#### Slurm job arrays")
command=${command//\/usr\/share\/doc\/dt3conv\/examples\/slurm\/convert-array.sh/$script_source}
slurm_case "a job array over two nodes" good "$command"
slurm_case "a job array with one node that cannot write" broken "$command"

stop_slurm
summary
