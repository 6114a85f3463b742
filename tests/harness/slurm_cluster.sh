# shellcheck shell=bash
# A Slurm cluster on this machine, for the tests and measurements of the job
# array of doc/many-machines.md, sourced after tests/harness/lib.sh
# (start_work comes first): munged with a key and a socket of its own, slurmctld and three slurmd
# nodes, each node in a network namespace of its own on a bridge made here
# (no traffic leaves the machine), from a slurm.conf written here, with
# state, spool and log folders of their own under $work/slurm, every daemon
# under a time limit (daemon_time_limit seconds, 240 unless set before).
# Nodes n1 and n2 make the partition "good", the default; n1 and n3 the
# partition "broken", where n3 sees $work/trees read-only. Clients find the
# cluster through SLURM_CONF, which start_slurm exports.
#
# The caller stops it with stop_slurm, in its EXIT trap too.

daemon_time_limit=${daemon_time_limit:-240} # seconds a daemon may run at most
slurm=$work/slurm     # the daemons' files
trees=$work/trees     # the trees the jobs convert: what n3 sees read-only
mkdir -p "$slurm/state" "$trees"
slurm_pids=()         # the time limit of each daemon, which passes a signal on
slurm_namespaces=()
slurm_bridge=""

# stop_slurm: stops every daemon started, by the PID of its time limit, the
# last started first, and removes the namespaces and the bridge.
stop_slurm() {
    local i namespace
    for ((i = ${#slurm_pids[@]} - 1; i >= 0; i--)); do
        kill "${slurm_pids[i]}" 2>/dev/null
        wait "${slurm_pids[i]}" 2>/dev/null
    done
    slurm_pids=()
    for namespace in "${slurm_namespaces[@]}"; do
        ip netns del "$namespace" 2>/dev/null
    done
    slurm_namespaces=()
    [ -z "$slurm_bridge" ] || ip link del "$slurm_bridge" 2>/dev/null
    slurm_bridge=""
}
# start_daemon LOG COMMAND...: starts COMMAND in the background under the
# time limit, its output in $slurm/LOG.
start_daemon() {
    local log=$1
    shift
    timeout "$daemon_time_limit" "$@" >"$slurm/$log" 2>&1 &
    slurm_pids+=($!)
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
    slurm_bridge=dt3br$$
    if ! { ip link add "$slurm_bridge" type bridge && ip addr add "$net.1/24" dev "$slurm_bridge" &&
        ip link set "$slurm_bridge" up; } 2>"$slurm/net.log"; then
        slurm_bridge=""
        reason="no network bridge can be made here: $(cat "$slurm/net.log")"
        return
    fi
    for i in 1 2 3; do
        namespace=dt3conv-$$-n$i
        if ! { ip netns add "$namespace" && slurm_namespaces+=("$namespace") &&
            ip link add "dt3h$$$i" type veth peer name "dt3n$$$i" &&
            ip link set "dt3n$$$i" netns "$namespace" &&
            ip link set "dt3h$$$i" master "$slurm_bridge" up &&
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

