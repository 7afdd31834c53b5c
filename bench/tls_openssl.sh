#!/usr/bin/env bash
# openssl's own TLS 1.3 figures beside tls_bench: handshakes with s_time
# (-new: full handshakes, -reuse: resumed) against s_server, suite and group
# pinned as our transport pins them, and the AES-128-GCM ceiling.
set -euo pipefail
dir=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$dir"' EXIT
cd "$dir"
openssl ecparam -name prime256v1 -genkey -noout -out key.pem 2>/dev/null
openssl req -x509 -new -key key.pem -subj /CN=bench -days 1 -out cert.pem 2>/dev/null
port=$(( 20000 + RANDOM % 20000 ))
sleep 120 | openssl s_server -accept "127.0.0.1:$port" -tls1_3 -groups P-256 \
  -ciphersuites TLS_AES_128_GCM_SHA256 -cert cert.pem -key key.pem -www >/dev/null 2>&1 &
sleep 1
for mode in -new -reuse; do
  echo "openssl s_time $mode (TLS 1.3, TLS_AES_128_GCM_SHA256, P-256):"
  openssl s_time -connect "127.0.0.1:$port" $mode -time 3 -ciphersuites TLS_AES_128_GCM_SHA256 \
    2>/dev/null | grep -E "connections/user sec|connections in" | head -2
done
echo "openssl speed -evp aes-128-gcm (16 KiB):"
openssl speed -seconds 1 -bytes 16384 -evp aes-128-gcm 2>/dev/null | tail -1
