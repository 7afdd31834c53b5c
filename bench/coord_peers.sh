#!/usr/bin/env bash
# The coordination peers on loopback beside our coordination service: a
# 3-member etcd cluster and a 3-member ZooKeeper ensemble (own configs, ports
# and data directories under one temp dir, every write synced to disk), and
# our tolvane_server. Runs bench/coord_load against them in turns (ours,
# etcd, ZooKeeper, ours, ...) and prints its tables; stops and removes
# everything on exit.
#   bench/coord_peers.sh BUILD_DIR   (a tree with bench/coord_load,
#                                     bench/coord_rig and
#                                     src/tolvane/server/tolvane_server)
# Settings (environment):
#   COORD_PAIRS (3, at least 3)        turns per back-end
#   COORD_SECONDS (2)                  length of one turn
#   COORD_CLIENTS ("1 64 1000")        concurrent clients of the write rows
#   COORD_SIZES ("256 4096")           CAS value sizes in bytes
#   COORD_WRITERS ("3 16 64")          writers of the one-key conflict rows
#   COORD_OURS_MODES ("rig")
#       rig: a 3-node cluster (bench/coord_rig: tolvane_servers on
#            127.0.0.1-3, a deployment's lease), clients spread over the nodes;
#       local: one tolvane_server on its local log (no replication);
#       replicated: one tolvane_server forming a one-node replicated cluster.
#   COORD_OURS_ENDPOINTS ("")          host:port,host:port,... of a running
#       3-node cluster of ours (with COORD_OURS_CERTS, the directory holding
#       its ca.crt, node.crt and node.key) and COORD_OURS_GRPC_PORT (the
#       nodes' shared gRPC port) and COORD_OURS_PIDS (its servers' PIDs, for
#       the bytes written per batch; optional): measured instead of the modes.
#   COORD_PEERS_KEEP (0)               1: keep the temp dir (logs) on exit
# Loopback only; nothing here touches a system service.
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR}
load_bin="$build/bench/coord_load"
rig_bin="$build/bench/coord_rig"
server_bin="$build/src/tolvane/server/tolvane_server"
pairs=${COORD_PAIRS:-3}
[ "$pairs" -ge 3 ] || pairs=3
seconds=${COORD_SECONDS:-2}
clients=${COORD_CLIENTS:-1 64 1000}
sizes=${COORD_SIZES:-256 4096}
writers=${COORD_WRITERS:-3 16 64}
ours_modes=${COORD_OURS_MODES:-rig}
ours_endpoints=${COORD_OURS_ENDPOINTS:-}
zk_jar=/usr/share/java/zookeeper.jar

missing=()
command -v etcd >/dev/null || missing+=("etcd (Debian package etcd-server)")
command -v java >/dev/null && [ -r "$zk_jar" ] || missing+=("ZooKeeper server (Debian package zookeeperd)")
command -v openssl >/dev/null || missing+=("openssl")
command -v curl >/dev/null || missing+=("curl")
[ -x "$load_bin" ] || missing+=("$load_bin (build target coord_load)")
if [ -z "$ours_endpoints" ]; then
  [ -x "$server_bin" ] || missing+=("$server_bin (build target tolvane_server_program)")
  case " $ours_modes " in
    *" rig "*) [ -x "$rig_bin" ] || missing+=("$rig_bin (build target coord_rig)") ;;
  esac
fi
if [ ${#missing[@]} -ne 0 ]; then
  printf 'coord_peers: missing %s\n' "${missing[@]}" >&2
  echo "coord_peers: scripts/install-deps installs the peers" >&2
  exit 1
fi
if ! "$load_bin" --has_zookeeper >/dev/null 2>&1; then
  echo "coord_peers: $load_bin was built without ZooKeeper's C client (libzookeeper-mt-dev)" >&2
  exit 1
fi

tmp=$(mktemp -d /tmp/coord_peers.XXXXXX)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do
    # Bounded: a member that ignores SIGTERM for 10 s is killed.
    for _ in $(seq 1 100); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$p" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  if [ "${COORD_PEERS_KEEP:-0}" = 1 ]; then
    echo "coord_peers: kept $tmp" >&2
  else
    rm -rf "$tmp"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Free loopback ports, all distinct (held open together, then released).
free_ports() {
  python3 - "$1" <<'PY'
import socket, sys
socks = []
for _ in range(int(sys.argv[1])):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    socks.append(s)
print(" ".join(str(s.getsockname()[1]) for s in socks))
PY
}
# Polls `cmd` every 0.2 s until it succeeds or `secs` pass.
await() {
  local secs=$1 what=$2
  shift 2
  local end=$((SECONDS + secs))
  until "$@" >/dev/null 2>&1; do
    if [ $SECONDS -ge $end ]; then
      echo "coord_peers: $what did not come up in ${secs}s (logs in $tmp)" >&2
      COORD_PEERS_KEEP=1
      exit 1
    fi
    sleep 0.2
  done
}

read -r -a ports <<< "$(free_ports 17)"

# etcd: three members, each with its own data directory; fsync is etcd's
# default (every committed entry and the backend are synced).
etcd_clients=()
etcd_pids=()
etcd_cluster=
for i in 0 1 2; do
  etcd_cluster+="${etcd_cluster:+,}e$i=http://127.0.0.1:${ports[$((3 + i))]}"
done
for i in 0 1 2; do
  cp=${ports[$i]} pp=${ports[$((3 + i))]}
  mkdir -p "$tmp/etcd/e$i"
  etcd --name "e$i" --data-dir "$tmp/etcd/e$i/data" \
    --listen-client-urls "http://127.0.0.1:$cp" --advertise-client-urls "http://127.0.0.1:$cp" \
    --listen-peer-urls "http://127.0.0.1:$pp" --initial-advertise-peer-urls "http://127.0.0.1:$pp" \
    --initial-cluster "$etcd_cluster" --initial-cluster-state new \
    --initial-cluster-token coord-peers --log-outputs stderr --logger zap \
    > "$tmp/etcd/e$i/out.log" 2>&1 &
  pids+=($!)
  etcd_pids+=($!)
  etcd_clients+=("127.0.0.1:$cp")
done

# ZooKeeper: three members with their own configs and data directories;
# forceSync=yes syncs the transaction log before each acknowledgement.
zk_clients=()
zk_pids=()
zk_servers=
for i in 0 1 2; do
  zk_servers+="server.$((i + 1))=127.0.0.1:${ports[$((9 + i))]}:${ports[$((12 + i))]}"$'\n'
done
for i in 0 1 2; do
  d="$tmp/zk/z$i"
  mkdir -p "$d/data" "$d/conf"
  echo $((i + 1)) > "$d/data/myid"
  cat > "$d/conf/zoo.cfg" <<CFG
tickTime=2000
initLimit=10
syncLimit=5
dataDir=$d/data
clientPort=${ports[$((6 + i))]}
clientPortAddress=127.0.0.1
forceSync=yes
maxClientCnxns=0
admin.enableServer=false
4lw.commands.whitelist=srvr,ruok,mntr
$zk_servers
CFG
  # The JVM options of bench/zk_ensemble.h: no perf-data files in the
  # system's temp dir, the JVM's own temp files in the member's directory.
  java -Xms64m -Xmx1g -XX:-UsePerfData -Djava.io.tmpdir="$d" \
    -Dzookeeper.jmx.log4j.disable=true -cp "$zk_jar:/usr/share/java/slf4j-simple.jar" \
    org.apache.zookeeper.server.quorum.QuorumPeerMain "$d/conf/zoo.cfg" > "$d/out.log" 2>&1 &
  pids+=($!)
  zk_pids+=($!)
  zk_clients+=("127.0.0.1:${ports[$((6 + i))]}")
done

etcd_healthy() {
  local e
  for e in "${etcd_clients[@]}"; do
    curl -sf "http://$e/health" | grep -q '"health":"true"' || return 1
  done
}
zk_mode() { exec 3<>"/dev/tcp/${1%:*}/${1#*:}" && echo srvr >&3 && grep -o 'Mode: [a-z]*' <&3; exec 3>&-; }
zk_healthy() {
  local z modes=
  for z in "${zk_clients[@]}"; do modes+="$(zk_mode "$z") "; done
  [ "$(grep -o leader <<< "$modes" | wc -l)" = 1 ] && [ "$(grep -o follower <<< "$modes" | wc -l)" = 2 ]
}
await 60 "etcd cluster" etcd_healthy
await 120 "ZooKeeper ensemble" zk_healthy

# Ours: certificates of a throwaway CA, the node's name checked by clients.
ours_pids=()     # "pid|mode|log" of the servers started here
ours_targets=()  # "label|endpoints|grpc port|certs dir|cert name|server pids"
certs="$tmp/ours/certs"
if [ -n "$ours_endpoints" ]; then
  certs=${COORD_OURS_CERTS:?COORD_OURS_ENDPOINTS needs COORD_OURS_CERTS}
  ours_targets+=("3-node cluster ($ours_endpoints)|$ours_endpoints|${COORD_OURS_GRPC_PORT:?COORD_OURS_ENDPOINTS needs COORD_OURS_GRPC_PORT}|$certs|node|${COORD_OURS_PIDS:-}")
else
  mkdir -p "$certs"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout "$certs/ca.key" \
    -subj /CN=coord-peers-root -out "$certs/ca.crt" >/dev/null 2>&1
  openssl req -newkey rsa:2048 -nodes -keyout "$certs/node.key" -subj /CN=node.tolvane.test \
    -out "$certs/node.csr" >/dev/null 2>&1
  openssl x509 -req -in "$certs/node.csr" -CA "$certs/ca.crt" -CAkey "$certs/ca.key" \
    -CAcreateserial -days 2 -sha256 -out "$certs/node.crt" >/dev/null 2>&1
  chmod 600 "$certs"/*.key
  n=15
  for mode in $ours_modes; do
    d="$tmp/ours/$mode"
    mkdir -p "$d/data"
    if [ "$mode" = rig ]; then
      # The rig makes its own PKI and data directories, under $d.
      TMPDIR="$d" "$rig_bin" --run --info_file="$d/info" > "$d/out.log" 2>&1 &
      pids+=($!)
      await 180 "3-node cluster of ours (coord_rig)" test -s "$d/info"
      info() { sed -n "s/^$1=//p" "$d/info"; }
      IFS=, read -r -a rig_pids <<< "$(info pids)"
      IFS=, read -r -a rig_data <<< "$(info data)"
      for i in "${!rig_pids[@]}"; do
        ours_pids+=("${rig_pids[$i]}|rig node|$(dirname "${rig_data[$i]:-$d}")/server.log")
      done
      ours_targets+=("3-node cluster, replicated log, ${#rig_pids[@]} tolvane_servers on $(info endpoints) (master $(info master))|$(info endpoints)|$(info grpc_port)|$(info certs)|$(info cert)|$(info pids)")
      continue
    fi
    port=${ports[$n]}
    n=$((n + 1))
    args=(--tolvane_bind_address=127.0.0.1 --tolvane_server_grpc_port=0
          --tolvane_server_port_file="$d/ports" --tolvane_grpc_credentials_dir="$certs"
          --tolvane_node_cert_file_name=node.crt --tolvane_node_key_file_name=node.key
          --tolvane_node_ip_cn_map_json_file_name="$d/none"
          --tolvane_enforce_secure_grpc_marker_file="$d/none"
          --grpc_server_default_cn=node.tolvane.test --tolvane_node_id=1
          --tolvane_cluster_id=42 --tolvane_data_dir="$d/data"
          --tolvane_server_port="$port" --tolvane_zeroconf_directory="$d/zeroconf" --logtostderr)
    case "$mode" in
      local)
        args+=(--tolvane_no_paxos)
        label="one tolvane_server, local log (no replication)" ;;
      replicated)
        head -c 32 /dev/urandom > "$d/wal_key"
        chmod 600 "$d/wal_key"
        args+=(--tolvane_node_data_dir="$d" --tolvane_wal_key_file="$d/wal_key"
               --tolvane_new_cluster_target_view_size=1 --tolvane_form_cluster)
        label="one tolvane_server, one-node replicated log" ;;
      *) echo "coord_peers: unknown COORD_OURS_MODES entry '$mode'" >&2; exit 1 ;;
    esac
    "$server_bin" "${args[@]}" > "$d/out.log" 2>&1 &
    pids+=($!)
    ours_pids+=("$!|$mode|$d/out.log")
    await 60 "tolvane_server ($mode)" grep -q '^grpc=' "$d/ports"
    ours_targets+=("$label|127.0.0.1:$port|$(sed -n 's/^grpc=//p' "$d/ports")|$certs|node|${ours_pids[-1]%%|*}")
  done
fi

etcd_list=$(IFS=,; echo "${etcd_clients[*]}")
zk_list=$(IFS=,; echo "${zk_clients[*]}")
echo "etcd $(etcd --version | awk '/etcd Version/ {print $3}'): 3 members on $etcd_list (default fsync)"
echo "ZooKeeper $(dpkg-query -W -f='${Version}' zookeeper 2>/dev/null || echo '?'): 3 members on $zk_list (forceSync=yes)"
echo "data directories on $(df -P "$tmp" | awk 'NR == 2 {print $1}'), all of ours and the peers' alike"
status=0
run=0
for t in "${ours_targets[@]}"; do
  IFS='|' read -r label endpoints grpc_port t_certs t_cert t_pids <<< "$t"
  ours_flags=(--tolvane_grpc_credentials_dir="$t_certs" --tolvane_node_cert_file_name="$t_cert.crt"
              --tolvane_node_key_file_name="$t_cert.key"
              --tolvane_node_ip_cn_map_json_file_name="$tmp/none"
              --tolvane_enforce_secure_grpc_marker_file="$tmp/none"
              --grpc_server_default_cn=node.tolvane.test)
  run=$((run + 1))
  # The clients' own log goes to a file, shown when the run fails.
  load_log="$tmp/coord_load.$run.log"
  echo
  echo "== ours: $label, clients over gRPC with mutual TLS"
  "$load_bin" --ours_endpoints="$endpoints" --tolvane_grpc_port="$grpc_port" --etcd_endpoints="$etcd_list" --zk_hosts="$zk_list" \
    --pairs="$pairs" --turn_seconds="$seconds" --clients="${clients// /,}" \
    --sizes="${sizes// /,}" --conflict_writers="${writers// /,}" "${ours_flags[@]}" \
    --ours_pids="$t_pids" --etcd_pids="$(IFS=,; echo "${etcd_pids[*]}")" \
    --zk_pids="$(IFS=,; echo "${zk_pids[*]}")" 2> "$load_log" || {
      status=1
      echo "coord_peers: coord_load failed; the end of its log:" >&2
      tail -n 20 "$load_log" >&2
    }
done
# A server of ours that did not live through its run fails the benchmark.
for s in "${ours_pids[@]}"; do
  IFS='|' read -r pid mode log <<< "$s"
  kill -0 "$pid" 2>/dev/null && continue
  status=1
  echo
  echo "coord_peers: tolvane_server ($mode) exited during the run; its last fatal lines:" >&2
  grep -E '^F[0-9]{8}|Check failed|AddressSanitizer|runtime error' "$log" | head -n 5 >&2 || tail -n 5 "$log" >&2
done
exit $status
