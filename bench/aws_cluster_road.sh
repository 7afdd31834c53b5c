#!/usr/bin/env bash
# The AWS road (scripts/demo aws) per step: the time of each demo step and
# the driver's peak resident size per request, median over runs, at the
# road's wait scale and at a tenth of it; what a step loses between the two
# is scaled waits, what it keeps is our code and the stand-ins.
#   bench/aws_cluster_road.sh BUILD_DIR   (a tree with aws_cluster_road,
#                                         the AWS stand-ins and ivra_cli)
# AWS_ROAD_RUNS (3, at least 3) runs per scale, AWS_ROAD_SCALE (0.002).
set -euo pipefail
# shellcheck source=bench/road_report.bash
source "$(dirname "$0")/road_report.bash"
road_bench aws src/kavix/cloud/aws/testing/aws_cluster_road "${1:?usage: $0 BUILD_DIR}" \
  "${AWS_ROAD_RUNS:-3}" "${AWS_ROAD_SCALE:-0.002}"
