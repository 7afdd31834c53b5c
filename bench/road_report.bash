# shellcheck shell=bash
# The road benchmarks' report and the cloud roads' runs (sourced by
# bench/azure_cluster_road.sh, bench/aws_cluster_road.sh and
# bench/gcp_cluster_road.sh; not a benchmark of its own).
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# road_report DIR RUNS SCALE SMALL WHAT: the median time of each step of
# DIR/steps.SCALE and DIR/steps.SMALL ("<step>\t<seconds>" lines), then the
# median peak resident size of each command of DIR/rss ("<command> <KB>").
road_report() {
  local dir=$1 runs=$2 scale=$3 small=$4 what=$5 step a b c kb
  printf '%-72s %12s %12s\n' "step (median of $runs runs)" "scale $scale" "scale $small"
  cut -f1 "$dir/steps.$scale" | awk '!seen[$0]++' | while IFS= read -r step; do
    a=$(awk -F'\t' -v k="$step" '$1 == k { print $2 }' "$dir/steps.$scale" | median)
    b=$(awk -F'\t' -v k="$step" '$1 == k { print $2 }' "$dir/steps.$small" | median)
    printf '%-72s %11.3fs %11.3fs\n' "$step" "$a" "${b:-0}"
  done
  echo "$what peak resident size per command (median, MB):"
  for c in $(awk '{ print $1 }' "$dir/rss" | awk '!seen[$0]++'); do
    kb=$(awk -v k="$c" '$1 == k { print $2 }' "$dir/rss" | median)
    printf '  %-24s %8.1f\n' "${c#-step=}" "$(awk -v k="$kb" 'BEGIN { print k / 1024 }')"
  done
}

# road_bench ROAD DRIVER BUILD RUNS SCALE: `scripts/demo ROAD` on the tree
# BUILD, RUNS (at least 3) times at SCALE and at a tenth of it, each request
# of DRIVER under GNU time; then the report of the demo's steps and
# DRIVER's peak resident size.
road_bench() {
  local road=$1 driver=$2 build runs=$4 scale=$5 root small tmp s i dir tool
  build=$(cd "$3" && pwd)
  [ "$runs" -ge 3 ] || runs=3
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  small=$(awk -v s="$scale" 'BEGIN { printf "%g", s / 10 }')
  for tool in /usr/bin/time awk; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; return 1; }
  done
  [ -x "$build/$driver" ] || { echo "missing $(basename "$driver") in $build" >&2; return 1; }
  tmp=$(mktemp -d)
  # Each request under GNU time: "<-step=...> <peak KB>" per line.
  printf '#!/bin/sh\nexec /usr/bin/time -a -o "%s/rss" -f "$2 %%M" "$@"\n' "$tmp" > "$tmp/wrap"
  chmod 755 "$tmp/wrap"
  : > "$tmp/rss"
  for s in "$scale" "$small"; do
    for i in $(seq 1 "$runs"); do
      dir=$tmp/$s/$i
      mkdir -p "$dir"
      DEMO_SKIP_SETUP=1 DEMO_BIN_DIR="$build" DEMO_WORK_DIR="$dir/work" DEMO_WAIT_SCALE="$s" \
        DEMO_NIMBREL_WRAP="$tmp/wrap" bash "$root/scripts/demo" "$road" > "$dir/demo.out" 2>&1 ||
        { cat "$dir/demo.out" >&2; rm -rf "$tmp"; return 1; }
      # From one step line to the next.
      awk '/^\[ *[0-9.]+s\] / {
             t = $0; sub(/^\[ */, "", t); sub(/s\].*/, "", t)
             n = $0; sub(/^\[[^]]*\] /, "", n); sub(/ +ok$/, "", n); sub(/ \(.*/, "", n)
             printf "%s\t%.3f\n", n, t - last; last = t
           }' "$dir/demo.out" >> "$tmp/steps.$s"
    done
  done
  road_report "$tmp" "$runs" "$scale" "$small" "$(basename "$driver")"
  rm -rf "$tmp"
}
