#!/usr/bin/env bash
# AES-256-GCM throughput of openssl speed with N processes, the reference of
# protorpc_bench's BM_SlicedEncryption rows (16 KiB blocks, 1 s each).
set -euo pipefail
for n in 1 2 4 8; do
  echo "openssl speed -multi $n:"
  openssl speed -seconds 1 -bytes 16384 -evp aes-256-gcm -multi "$n" 2>/dev/null | tail -1
done
