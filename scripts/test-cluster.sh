#!/usr/bin/env bash
# Runs the README's Slurm job array on a one-node cluster on 127.0.0.1 and
# checks that the four shards wrote exactly what one process writes.
#
# Everything lives in a temporary folder: a MUNGE key and socket, a minimal
# slurm.conf, state, spool and logs. munged, slurmctld and slurmd run in the
# foreground as children of this script (no systemd, nothing in /etc), and
# whatever happens they are stopped again on exit; the script fails if one of
# them outlives that.
#   scripts/test-cluster.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
cli_dir=$build/cli
[ -x "$cli_dir/lumaquill-cli" ] || { echo "test-cluster: build first ($cli_dir/lumaquill-cli is missing)" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "test-cluster: run as root (slurmd starts the job tasks as their users)" >&2; exit 2; }
for tool in munged mungekey slurmctld slurmd sbatch sinfo scontrol; do
  command -v "$tool" >/dev/null || { echo "test-cluster: $tool is missing (scripts/install-deps.sh cluster)" >&2; exit 2; }
done
. "$source_dir/tests/cluster/shoot.sh"

work=$(mktemp -d /tmp/lumaquill-cluster.XXXXXX)
chmod 711 "$work"   # munged wants its socket's folder searchable
munged_pid=
slurm_pids=()
job=

log() { echo "test-cluster: $*"; }

# stop PID...: asks each process to end, waits a while, then kills it;
# prints the ones that had to be killed.
stop() {
  local pid
  for pid in "$@"; do kill "$pid" 2>/dev/null; done
  for pid in "$@"; do
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then
      kill -9 "$pid" 2>/dev/null
      echo "$pid"
    fi
    wait "$pid" 2>/dev/null
  done
}

# Job steps of this cluster that outlived its daemons: slurmstepd and the
# tasks it started, found by this cluster's configuration in their
# environment (this script's own children have it too, but are neither).
strays() {
  local env pid
  for env in /proc/[0-9]*/environ; do
    pid=${env#/proc/}
    pid=${pid%/environ}
    { tr '\0' '\n' <"$env"; } 2>/dev/null | grep -qxF "SLURM_CONF=$work/slurm.conf" || continue
    if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = slurmstepd ] ||
      { tr '\0' '\n' <"$env"; } 2>/dev/null | grep -q '^SLURM_JOB_ID='; then
      echo "$pid"
    fi
  done
}

stop_cluster() {
  local status=$? killed=()
  set +e
  [ -z "$job" ] || stop "$job" >/dev/null
  if [ -f "$work/slurm.conf" ]; then
    # Jobs first, and until they are gone, so that no task outlives the
    # daemons that started it; then the daemons.
    timeout 30 scancel --quiet --partition=test >/dev/null 2>&1
    for _ in $(seq 150); do
      [ -z "$(timeout 10 squeue -h 2>/dev/null)" ] && break
      sleep 0.2
    done
    timeout 30 scontrol shutdown >/dev/null 2>&1
  fi
  for pid in "${slurm_pids[@]}"; do
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  done
  killed+=($(stop "${slurm_pids[@]}"))
  local strays
  strays=$(strays)
  if [ -n "$strays" ]; then
    log "stopping job steps left behind: $(echo $strays)"
    killed+=($(stop $strays))
  fi
  [ -z "$munged_pid" ] || killed+=($(stop "$munged_pid"))
  if [ $status -ne 0 ]; then
    for f in "$work"/*.log; do
      [ -f "$f" ] && { echo "--- $f (last lines)"; tail -n 20 "$f"; }
    done >&2
  fi
  rm -rf "$work"
  if [ ${#killed[@]} -gt 0 ]; then
    echo "test-cluster: FAIL: processes ${killed[*]} did not stop when asked and were killed" >&2
    status=1
  fi
  [ $status -eq 0 ] && log "cluster stopped, no daemon left" || log "cluster stopped after a failure"
  exit $status
}
trap stop_cluster EXIT
trap 'exit 130' INT TERM

# Two free ports on the loopback interface.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 20000))
    (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}
ctld_port=$(free_port)
slurmd_port=$(free_port)
while [ "$slurmd_port" = "$ctld_port" ]; do slurmd_port=$(free_port); done

log "MUNGE and Slurm in $work (ports $ctld_port, $slurmd_port)"
mungekey --create --keyfile="$work/munge.key" --bits=1024
chmod 400 "$work/munge.key"
munged --foreground --force --key-file="$work/munge.key" --socket="$work/munge.sock" \
  --pid-file="$work/munged.pid" --seed-file="$work/munged.seed" --log-file="$work/munged.log" \
  >>"$work/munged.log" 2>&1 &
munged_pid=$!

mkdir -p "$work/state" "$work/spool"
cat >"$work/slurm.conf" <<EOF
ClusterName=lumaquill-test
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=$(id -un)
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$work/munge.sock
CredType=cred/munge
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
MpiDefault=none
ReturnToService=2
SlurmdParameters=config_overrides
NodeName=lumaquill-node NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=test Nodes=lumaquill-node Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF=$work/slurm.conf

# munged answers before the Slurm daemons start, or they fail to authenticate.
for _ in $(seq 100); do [ -S "$work/munge.sock" ] && break; sleep 0.1; done
[ -S "$work/munge.sock" ] || { echo "test-cluster: munged did not start" >&2; exit 1; }
slurmctld -D -i -f "$work/slurm.conf" >>"$work/slurmctld.log" 2>&1 &
slurm_pids+=($!)
slurmd -D -N lumaquill-node -f "$work/slurm.conf" >>"$work/slurmd.log" 2>&1 &
slurm_pids+=($!)
state=
for _ in $(seq 300); do
  state=$(sinfo -h -n lumaquill-node -o %T 2>/dev/null || true)
  [ "$state" = idle ] && break
  sleep 0.2
done
[ "$state" = idle ] || { echo "test-cluster: the node did not come up (state '${state:-none}')" >&2; exit 1; }
log "one-node cluster up: $(sinfo -h -o '%P %D node(s) %c CPUs %T')"

# The shoot folder, a copy for the one-process batch, and the README's job.
make_shoot "$work/one" "$cli_dir/lumaquill-cli" "$source_dir"
cp -a "$work/one" "$work/shards"
(cd "$work/one" && "$cli_dir/lumaquill-cli" batch --script look.lqs photos >/dev/null)
readme_block "$source_dir/README.md" "job script" >"$work/shards/look.sh"
submit=$(readme_block "$source_dir/README.md" sbatch)
[ -s "$work/shards/look.sh" ] && [ -n "$submit" ] || { echo "test-cluster: the README has no Slurm job" >&2; exit 1; }
log "running: $submit"
# The tasks inherit this environment: lumaquill-cli by its bare name. Run
# in the background and waited for, so that a signal reaches the traps at once.
(cd "$work/shards" && PATH="$cli_dir:$PATH" exec timeout 900 bash -euc "$submit") &
job=$!
wait "$job"
job=
verify_shards 4 "$work/one" "$work/shards" "$work/shards"/slurm-*.out
log "PASS"
