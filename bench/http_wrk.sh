#!/usr/bin/env bash
# Requests per second and server CPU per request of the embedded HTTP server
# and of nginx serving the same small page on loopback, measured with wrk in
# alternating turns (ours, nginx, ours, nginx, ...), at several connection
# counts and with "Connection: close"; prints the median ratio and its range.
#   bench/http_wrk.sh BUILD_DIR   (a Release tree with bench/http_bench_server)
# HTTP_WRK_SECONDS (3) per turn, HTTP_WRK_PAIRS (3, at least 3) turns per
# server, HTTP_WRK_CONNECTIONS ("1 16 64 512"), HTTP_WRK_CLOSE (1: also the
# "Connection: close" run at 64 connections).
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR}
server_bin="$build/bench/http_bench_server"
duration=${HTTP_WRK_SECONDS:-3}
pairs=${HTTP_WRK_PAIRS:-3}
[ "$pairs" -ge 3 ] || pairs=3
connection_list=${HTTP_WRK_CONNECTIONS:-1 16 64 512}
with_close=${HTTP_WRK_CLOSE:-1}
threads=${HTTP_WRK_THREADS:-2}
workers=${HTTP_SERVER_THREADS:-4}
for tool in wrk nginx curl; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || { echo "missing $tool" >&2; exit 1; }
done
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$server_bin" ] || { echo "missing $server_bin" >&2; exit 1; }

tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# The page: small and fixed.
mkdir -p "$tmp/www"
chmod 755 "$tmp" "$tmp/www"
printf '<html><head><title>bench</title></head><body><p>%s</p></body></html>\n' \
  "$(printf 'x%.0s' $(seq 1 200))" > "$tmp/www/index.html"

free_port() { "$server_bin" --print_free_port; }

# Our server prints its loopback port.
"$server_bin" --page_file="$tmp/www/index.html" --threads="$workers" --shards="$workers" \
  > "$tmp/ours.port" 2> "$tmp/ours.log" &
pids+=($!)
for _ in $(seq 1 50); do [ -s "$tmp/ours.port" ] && break; sleep 0.1; done
ours_port=$(head -n1 "$tmp/ours.port")

# nginx with a configuration of its own, unprivileged paths only; enough
# connections per worker for the 512-connection run.
nginx_port=$(free_port)
mkdir -p "$tmp/nginx/logs" "$tmp/nginx/tmp"
cat > "$tmp/nginx/nginx.conf" <<CONF
worker_processes $workers;
daemon off;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/logs/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $tmp/nginx/tmp/body;
  proxy_temp_path $tmp/nginx/tmp/proxy;
  fastcgi_temp_path $tmp/nginx/tmp/fastcgi;
  uwsgi_temp_path $tmp/nginx/tmp/uwsgi;
  scgi_temp_path $tmp/nginx/tmp/scgi;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$nginx_port;
    root $tmp/www;
    location = / { try_files /index.html =404; default_type text/html; }
  }
}
CONF
[ "$(id -u)" = 0 ] && sed -i "1i user nobody nogroup;" "$tmp/nginx/nginx.conf"
"$nginx_bin" -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" > "$tmp/nginx/logs/stdout" 2>&1 &
pids+=($!)
for _ in $(seq 1 50); do
  curl -s -o /dev/null "http://127.0.0.1:$nginx_port/" && break
  sleep 0.1
done

# Same bytes from both.
cmp <(curl -s "http://127.0.0.1:$ours_port/") <(curl -s "http://127.0.0.1:$nginx_port/") \
  || { echo "the two servers answer different bodies" >&2; exit 1; }

# CPU ticks used so far by a process and its children (nginx's workers).
cpu_ticks() {
  local total=0 p
  for p in "$1" $(pgrep -P "$1" || true); do
    [ -r "/proc/$p/stat" ] || continue
    # utime and stime: fields 14 and 15, after the command name in parentheses.
    total=$((total + $(sed 's/^.*) //' "/proc/$p/stat" | awk '{print $12 + $13}')))
  done
  echo "$total"
}
ticks_per_sec=$(getconf CLK_TCK)

ours_pid=${pids[0]}
nginx_pid=${pids[1]}

# One turn: "requests/s cpu-usecs-per-request".
turn() {
  local port=$1 pid=$2 conns=$3 close=$4 t=$threads out before after requests
  [ "$t" -le "$conns" ] || t=$conns
  local header=()
  [ "$close" = 1 ] && header=(-H "Connection: close")
  before=$(cpu_ticks "$pid")
  out=$(wrk -t"$t" -c"$conns" -d"${duration}s" "${header[@]}" "http://127.0.0.1:$port/")
  after=$(cpu_ticks "$pid")
  requests=$(echo "$out" | awk '/requests in/ {print $1}')
  echo "$out" | awk -v r="$requests" -v d=$((after - before)) -v hz="$ticks_per_sec" \
    '/Requests\/sec:/ {printf "%s %.2f\n", $2, (r > 0 ? d * 1e6 / hz / r : 0)}'
}

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2)}'; }

run_mode() {
  local conns=$1 close=$2 label=$3 i a b
  local ours_rates=() nginx_rates=() ours_cpu=() nginx_cpu=() ratios=()
  turn "$ours_port" "$ours_pid" "$conns" "$close" > /dev/null   # warm-up
  turn "$nginx_port" "$nginx_pid" "$conns" "$close" > /dev/null
  for i in $(seq 1 "$pairs"); do
    # Alternate which server goes first, so drift favours neither.
    if [ $((i % 2)) = 1 ]; then
      a=$(turn "$ours_port" "$ours_pid" "$conns" "$close")
      b=$(turn "$nginx_port" "$nginx_pid" "$conns" "$close")
    else
      b=$(turn "$nginx_port" "$nginx_pid" "$conns" "$close")
      a=$(turn "$ours_port" "$ours_pid" "$conns" "$close")
    fi
    ours_rates+=("${a% *}"); ours_cpu+=("${a#* }")
    nginx_rates+=("${b% *}"); nginx_cpu+=("${b#* }")
    ratios+=("$(awk -v x="${a% *}" -v y="${b% *}" 'BEGIN {printf "%.3f", (y > 0 ? x / y : 0)}')")
  done
  local r lo hi
  r=$(printf '%s\n' "${ratios[@]}" | median)
  lo=$(printf '%s\n' "${ratios[@]}" | sort -g | head -n1)
  hi=$(printf '%s\n' "${ratios[@]}" | sort -g | tail -n1)
  printf '%-22s %12s %12s %8s %8s  %.3f [%s-%s] x%d\n' "$label" \
    "$(printf '%s\n' "${ours_rates[@]}" | median)" "$(printf '%s\n' "${nginx_rates[@]}" | median)" \
    "$(printf '%s\n' "${ours_cpu[@]}" | median)" "$(printf '%s\n' "${nginx_cpu[@]}" | median)" \
    "$r" "$lo" "$hi" "$pairs"
}

printf '%-22s %12s %12s %8s %8s  %s\n' "connections" "ours req/s" "nginx req/s" "ours us" \
  "nginx us" "ratio ours/nginx req/s: median [range] (us: server CPU per request)"
for c in $connection_list; do run_mode "$c" 0 "$c"; done
[ "$with_close" = 1 ] && run_mode 64 1 "64, Connection: close"
exit 0
