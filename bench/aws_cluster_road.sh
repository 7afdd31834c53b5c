#!/usr/bin/env bash
# The AWS road (scripts/demo aws) per step: the time of each demo step and
# the driver's peak resident size per request, median over runs, at the
# road's wait scale and at a tenth of it; what a step loses between the two
# is scaled waits, what it keeps is our code and the stand-ins.
#   bench/aws_cluster_road.sh BUILD_DIR   (a tree with aws_cluster_road,
#                                         the AWS stand-ins and ivra_cli)
# AWS_ROAD_RUNS (3, at least 3) runs per scale, AWS_ROAD_SCALE (0.002).
set -euo pipefail
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${AWS_ROAD_RUNS:-3}
[ "$runs" -ge 3 ] || runs=3
scale=${AWS_ROAD_SCALE:-0.002}
small=$(awk -v s="$scale" 'BEGIN { printf "%g", s / 10 }')
for tool in /usr/bin/time awk; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
[ -x "$build/src/kavix/cloud/aws/testing/aws_cluster_road" ] ||
  { echo "missing aws_cluster_road in $build" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Each request under GNU time: "<-step=...> <peak KB>" per line.
cat > "$tmp/wrap" <<EOF
#!/bin/sh
exec /usr/bin/time -a -o "$tmp/rss" -f "\$2 %M" "\$@"
EOF
chmod 755 "$tmp/wrap"

# shellcheck source=bench/road_report.bash
source "$root/bench/road_report.bash"

: > "$tmp/rss"
for s in "$scale" "$small"; do
  for i in $(seq 1 "$runs"); do
    dir=$tmp/$s/$i
    mkdir -p "$dir"
    DEMO_SKIP_SETUP=1 DEMO_BIN_DIR="$build" DEMO_WORK_DIR="$dir/work" DEMO_WAIT_SCALE="$s" \
      DEMO_NIMBREL_WRAP="$tmp/wrap" bash "$root/scripts/demo" aws > "$dir/demo.out" 2>&1 ||
      { cat "$dir/demo.out" >&2; exit 1; }
    # From one step line to the next.
    awk '/^\[ *[0-9.]+s\] / {
           t = $0; sub(/^\[ */, "", t); sub(/s\].*/, "", t)
           n = $0; sub(/^\[[^]]*\] /, "", n); sub(/ +ok$/, "", n); sub(/ \(.*/, "", n)
           printf "%s\t%.3f\n", n, t - last; last = t
         }' "$dir/demo.out" >> "$tmp/steps.$s"
  done
done

road_report "$tmp" "$runs" "$scale" "$small" aws_cluster_road
