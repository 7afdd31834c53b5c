# shellcheck shell=bash
# The road benchmarks' report (sourced by bench/azure_cluster_road.sh and
# bench/aws_cluster_road.sh; not a benchmark of its own).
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
