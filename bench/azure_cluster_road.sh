#!/usr/bin/env bash
# The README's road (scripts/demo) per step: the time of each step of
# create_cluster (from nimbrel's progress lines) and of each demo command,
# median over runs, at the demo's wait scale and at a tenth of it; what a
# step loses between the two is fixed waits, what it keeps is our code and
# the stand-ins. Also nimbrel's peak resident size per command.
#   bench/azure_cluster_road.sh BUILD_DIR   (a tree with nimbrel, pelmorth,
#                                           ivra_cli and the stand-ins)
# AZURE_ROAD_RUNS (3, at least 3) runs per scale, AZURE_ROAD_SCALE (0.002).
set -euo pipefail
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${AZURE_ROAD_RUNS:-3}
[ "$runs" -ge 3 ] || runs=3
scale=${AZURE_ROAD_SCALE:-0.002}
small=$(awk -v s="$scale" 'BEGIN { printf "%g", s / 10 }')
for tool in /usr/bin/time awk; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
[ -x "$build/src/kavix/cloud/azure/tool/nimbrel" ] || { echo "missing nimbrel in $build" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Each nimbrel command under GNU time: "<command> <peak KB>" per line.
cat > "$tmp/wrap" <<EOF
#!/bin/sh
exec /usr/bin/time -a -o "$tmp/rss" -f "\$2 %M" "\$@"
EOF
chmod 755 "$tmp/wrap"

# One run: the demo's step lines and nimbrel's create log, kept in $1.
run_once() {
  local dir=$1 s=$2
  mkdir -p "$dir"
  DEMO_SKIP_SETUP=1 DEMO_BIN_DIR="$build" DEMO_WORK_DIR="$dir/work" DEMO_KEEP=1 \
    DEMO_WAIT_SCALE="$s" DEMO_NIMBREL_WRAP="$tmp/wrap" \
    bash "$root/scripts/demo" > "$dir/demo.out" 2>&1 || { cat "$dir/demo.out" >&2; return 1; }
}

# "<step>\t<seconds>" for every step of one run.
steps_of() {
  local dir=$1
  # create_cluster's own steps: from one progress line to the next.
  awk '/Progress: ----- / {
         split($2, t, ":"); now = t[1] * 3600 + t[2] * 60 + t[3]
         sub(/.*Progress: ----- /, ""); if (seen[$0]++) next
         if (name != "") printf "create: %s\t%.3f\n", name, now - last
         name = $0; last = now
       }
       /Successfully created the Velantra VMs/ || /Velantra cluster created/ {
         split($2, t, ":"); now = t[1] * 3600 + t[2] * 60 + t[3]
         if (name != "") printf "create: %s\t%.3f\n", name, now - last; name = ""
       }' "$dir/work/create.log"
  # The demo's commands: from one step line to the next.
  awk '/^\[ *[0-9.]+s\] / {
         t = $0; sub(/^\[ */, "", t); sub(/s\].*/, "", t)
         n = $0; sub(/^\[[^]]*\] /, "", n); sub(/ +ok$/, "", n)
         printf "demo: %s\t%.3f\n", n, t - last; last = t
       }' "$dir/demo.out"
}

# shellcheck source=bench/road_report.bash
source "$root/bench/road_report.bash"

: > "$tmp/rss"
for s in "$scale" "$small"; do
  for i in $(seq 1 "$runs"); do
    run_once "$tmp/$s/$i" "$s"
    steps_of "$tmp/$s/$i" >> "$tmp/steps.$s"
  done
done

road_report "$tmp" "$runs" "$scale" "$small" nimbrel
