#!/usr/bin/env bash
# The GCP road (scripts/demo gcp) per step: the time of each demo step and
# the driver's peak resident size per request, median over runs, at the
# road's wait scale and at a tenth of it; what a step loses between the two
# is scaled waits, what it keeps is our code and the stand-ins.
#   bench/gcp_cluster_road.sh BUILD_DIR   (a tree with gcp_cluster_road
#                                         and the GCP stand-ins)
# GCP_ROAD_RUNS (3, at least 3) runs per scale, GCP_ROAD_SCALE (0.002).
set -euo pipefail
# shellcheck source=bench/road_report.bash
source "$(dirname "$0")/road_report.bash"
road_bench gcp src/kavix/cloud/gcp/testing/gcp_cluster_road "${1:?usage: $0 BUILD_DIR}" \
  "${GCP_ROAD_RUNS:-3}" "${GCP_ROAD_SCALE:-0.002}"
