#!/usr/bin/env bash
# The SSH fan-out over 100 loopback sessions beside `parallel-ssh -p 8`
# running the same command against a local sshd started here (its own
# throwaway keys, a loopback port), A B A B; prints the median times, their
# ratio, and the most threads and descriptors of our fan-out.
#   bench/ssh_fanout_pssh.sh BUILD_DIR   (a tree with bench/ssh_fanout_bench)
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR}
bin="$build/bench/ssh_fanout_bench"
rounds=${SSH_ROUNDS:-3}
sessions=${SSH_SESSIONS:-100}
for tool in /usr/sbin/sshd ssh-keygen parallel-ssh; do
  command -v "$tool" >/dev/null || [ -x "$tool" ] || { echo "missing $tool" >&2; exit 1; }
done
[ -x "$bin" ] || { echo "missing $bin" >&2; exit 1; }

tmp=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

port=$(( 20000 + RANDOM % 20000 ))
user=$(id -un)
ssh-keygen -q -t ed25519 -N '' -f "$tmp/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$tmp/user_key"
cp "$tmp/user_key.pub" "$tmp/authorized_keys"
cat > "$tmp/sshd_config" <<CONF
Port $port
ListenAddress 127.0.0.1
HostKey $tmp/host_key
PidFile $tmp/sshd.pid
AuthorizedKeysFile $tmp/authorized_keys
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
MaxStartups 200
LogLevel ERROR
CONF
echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$tmp/host_key.pub")" > "$tmp/known_hosts"
[ "$(id -u)" = 0 ] && mkdir -p /run/sshd
/usr/sbin/sshd -D -e -f "$tmp/sshd_config" 2> "$tmp/sshd.log" &
pid=$!
for _ in $(seq 1 50); do nc -z 127.0.0.1 "$port" 2>/dev/null && break; sleep 0.1; done

for _ in $(seq 1 "$sessions"); do echo "127.0.0.1:$port"; done > "$tmp/hosts"
pssh_run() {
  local start end
  start=$(date +%s.%N)
  parallel-ssh -p 8 -h "$tmp/hosts" -l "$user" -t 30 \
    -x "-i $tmp/user_key -o UserKnownHostsFile=$tmp/known_hosts -o StrictHostKeyChecking=yes -o BatchMode=yes" \
    true > "$tmp/pssh.out" 2>&1 || { echo "parallel-ssh failed" >&2; tail -5 "$tmp/pssh.out" >&2; }
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

: > "$tmp/ours"; : > "$tmp/pssh"; : > "$tmp/ours_res"
for _ in $(seq 1 "$rounds"); do
  "$bin" "$port" "$sessions" "$tmp/user_key" "$tmp/known_hosts" "$user" > "$tmp/line"
  cut -d' ' -f1 "$tmp/line" >> "$tmp/ours"
  cut -d' ' -f2,3 "$tmp/line" >> "$tmp/ours_res"
  pssh_run >> "$tmp/pssh"
done
o=$(median < "$tmp/ours"); p=$(median < "$tmp/pssh")
res=$(sort -n -k1 "$tmp/ours_res" | tail -n1)
printf 'ssh fan-out %d sessions: ours %.3fs (peak threads %s, fds %s), parallel-ssh -p 8 %.3fs, ratio ours/pssh %.3f\n' \
  "$sessions" "$o" "${res% *}" "${res#* }" "$p" "$(awk -v a="$o" -v b="$p" 'BEGIN { print a / b }')"
