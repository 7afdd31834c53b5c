#!/usr/bin/env bash
# The cluster creator's reachability wait over 64 loopback nodes beside a
# shell loop of `nc -z` doing the same (probe, pause, give up after the
# time-out), A B A B; prints the median time of each and their ratio.
#   bench/reachability_nc.sh BUILD_DIR   (a tree with bench/reachability_bench)
# Time-outs and pauses are scaled by REACH_SCALE (default 0.002: 300 s -> 0.6 s).
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR}
bin="$build/bench/reachability_bench"
rounds=${REACH_ROUNDS:-3}
scale=${REACH_SCALE:-0.002}
nodes=64
first=2
command -v nc >/dev/null || { echo "missing nc (netcat-openbsd)" >&2; exit 1; }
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
timeout_secs=300
poll_secs=5
scaled() { awk -v s="$scale" -v v="$1" 'BEGIN { printf "%.4f", s * v }'; }

nc_loop() {
  local start end t_out poll
  t_out=$(scaled $timeout_secs)
  poll=$(scaled $poll_secs)
  start=$(date +%s.%N)
  for i in $(seq 0 $((nodes - 1))); do
    ip="127.0.0.$((first + i))"
    deadline=$(awk -v n="$(date +%s.%N)" -v t="$t_out" 'BEGIN { printf "%.6f", n + t }')
    until nc -z -w 5 "$ip" "$port" 2>/dev/null; do
      now=$(date +%s.%N)
      awk -v n="$now" -v d="$deadline" 'BEGIN { exit !(n >= d) }' && break
      sleep "$poll"
    done
  done
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }'
}

ours() { VELANTRA_WAIT_TIME_SCALE=$scale "$bin" wait "$port" "$first" "$nodes" "$timeout_secs" "$poll_secs"; }

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for down in 0 8; do
  [ -n "$pid" ] && { kill "$pid"; wait "$pid" 2>/dev/null || true; }
  "$bin" serve "$port" "$first" "$nodes" "$down" > "$tmp/ready" &
  pid=$!
  for _ in $(seq 1 50); do grep -q ready "$tmp/ready" 2>/dev/null && break; sleep 0.1; done
  : > "$tmp/ours"; : > "$tmp/nc"
  for _ in $(seq 1 "$rounds"); do
    ours >> "$tmp/ours"
    nc_loop >> "$tmp/nc"
  done
  o=$(median < "$tmp/ours"); n=$(median < "$tmp/nc")
  printf 'reachability %d nodes, %d down: ours %.3fs, nc -z loop %.3fs, ratio ours/nc %.3f\n' \
    "$nodes" "$down" "$o" "$n" "$(awk -v a="$o" -v b="$n" 'BEGIN { print a / b }')"
done
