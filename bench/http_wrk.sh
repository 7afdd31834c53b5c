#!/usr/bin/env bash
# Requests per second of the embedded HTTP server and of nginx serving the
# same small page on loopback, measured with wrk in the same run.
#   bench/http_wrk.sh BUILD_DIR   (a Release tree with bench/http_bench_server)
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR}
server_bin="$build/bench/http_bench_server"
duration=${HTTP_WRK_SECONDS:-5}
connections=${HTTP_WRK_CONNECTIONS:-64}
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

# nginx with a configuration of its own, unprivileged paths only.
nginx_port=$(free_port)
mkdir -p "$tmp/nginx/logs" "$tmp/nginx/tmp"
cat > "$tmp/nginx/nginx.conf" <<CONF
worker_processes $workers;
daemon off;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/logs/error.log warn;
events { worker_connections 1024; }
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

rate() {
  wrk -t"$threads" -c"$connections" -d"${duration}s" "http://127.0.0.1:$1/" \
    | awk '/Requests\/sec:/ {print $2}'
}
rate "$ours_port" > /dev/null   # warm-up
ours=$(rate "$ours_port")
theirs=$(rate "$nginx_port")
echo "embedded server: $ours requests/s"
echo "nginx:           $theirs requests/s"
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "ratio (embedded/nginx): %.2f\n", a / b }'
