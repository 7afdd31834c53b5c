# shellcheck shell=bash
# What the cloud roads share (sourced by scripts/demo_aws.sh and
# scripts/demo_gcp.sh): the stand-in's start and state, the
# driver's runs and their lines, the bad-input, power and destroy steps and
# the secrets check. They read scripts/demo's $work, step_ok and step_fail,
# and the road's $cloud ("AWS", "GCP"), $driver, $standin_pid and common=(...)
# flags of every run; road_env holds NAME=value words for the next runs.

# Starts the stand-in, the words given, in the background (its output in
# $work/standin.out and .log); false, with the step failed, when it names
# no connect-to list in time.
road_start_standin() {
  "$@" >"$work/standin.out" 2>"$work/standin.log" &
  pids+=($!)
  standin_pid=$!
  for _ in $(seq 200); do grep -q '^connect_to=' "$work/standin.out" 2>/dev/null && break; sleep 0.05; done
  grep -q '^connect_to=' "$work/standin.out" && return 0
  step_fail "start the $cloud stand-in" "$(tail -3 "$work/standin.log")"
  return 1
}

# What the stand-in holds (state.json, written on SIGUSR1).
road_state() {
  rm -f "$work/standin/state.json"
  kill -USR1 "$standin_pid"
  # Bounded: 10 s on a loaded machine.
  for _ in $(seq 500); do [ -s "$work/standin/state.json" ] && break; sleep 0.02; done
  [ -s "$work/standin/state.json" ] || { echo "demo: the $cloud stand-in wrote no state.json" >&2; return 1; }
  cat "$work/standin/state.json"
}
# Entries of one list of the state.
road_count() { jq -r ".$1 | length" <<<"$2"; }
# The states of the instances whose names match $2 (every one without), sorted.
road_states() {
  jq -r --arg re "${2:-.}" '[.states | to_entries[] | select(.key | test($re)) | .value] | sort | join(" ")' <<<"$1"
}

# Runs one request; its lines go to $work/<name>.out, its log to <name>.log.
run_driver() {
  local name=$1 step=$2
  shift 2
  # shellcheck disable=SC2086
  env ${road_env:-} timeout -s INT "${DEMO_STEP_TIMEOUT:-120}" ${DEMO_NIMBREL_WRAP:-} \
    "$driver" -step="$step" "$@" "${common[@]}" >"$work/$name.out" 2>"$work/$name.log" </dev/null
}
# The closing line of a run, for a failure's step line.
closing() { tail -1 "$work/$1.out" 2>/dev/null; }
# Whether the lines `want` (one a line) come in this order among $1's.
in_order() {
  awk -v want="$2" 'BEGIN { n = split(want, w, "\n"); i = 1 }
    i <= n && index($0, w[i]) { i++ } END { exit !(i > n) }' "$work/$1.out"
}

# Bad input: a one-line refusal naming the program, status 2, for each of
# the word lists given; the words after "--" go with every run.
road_bad_input() {
  local lists=() s i=0 why="" words program
  while [ "$#" -gt 0 ] && [ "$1" != -- ]; do lists+=("$1"); shift; done
  [ "${1:-}" = -- ] && shift
  program=$(basename "$driver")
  printf 'name: "x" nonsense: 1\n' > "$work/bad.textproto"
  for words in "${lists[@]}"; do
    i=$((i + 1))
    s=0
    # shellcheck disable=SC2086
    "$driver" $words "$@" >"$work/bad$i.out" 2>"$work/bad$i.log" </dev/null || s=$?
    [ "$s" = 2 ] && [ "$(wc -l <"$work/bad$i.log")" = 1 ] && grep -q "^$program: " "$work/bad$i.log" ||
      why+="$words: status $s, $(wc -l <"$work/bad$i.log") lines: $(head -c 200 "$work/bad$i.log"); "
  done
  [ -z "$why" ] && step_ok "bad input refused in one line (status 2)" ||
    step_fail "bad input refused in one line (status 2)" "$why"
}

# The create's failure (its status in $status) as DEMO_EXPECT_CREATE
# ("fail:TEXT", TEXT among its lines) and DEMO_EXPECT_STATUS (1) say.
road_create_failed() {
  local want=${DEMO_EXPECT_CREATE#fail:}
  if [ "$status" != 0 ] && grep -qF -- "$want" "$work/create.out" &&
     [ "${DEMO_EXPECT_STATUS:-1}" = "$status" ]; then
    step_ok "$cloud create_cluster fails as expected ($want, status $status)"
  else
    step_fail "$cloud create_cluster fails as expected ($want)" "status $status; $(closing create)"
  fi
}

# shutdown, startup and restart of every node: STOPPED then RUNNING, each
# of the N nodes (the instances matching NODES) in that state afterwards.
road_power() {
  local stopped=$1 running=$2 n=$3 nodes=${4:-.} action want s now expect
  for action in shutdown startup restart; do
    want=$running
    [ "$action" = shutdown ] && want=$stopped
    s=0
    run_driver "$action" "${action}_cluster" || s=$?
    now=$(road_states "$(road_state)" "$nodes")
    expect=$(for _ in $(seq "$n"); do echo "$want"; done | paste -sd' ' -)
    if [ "$s" = 0 ] && [ "$now" = "$expect" ]; then
      step_ok "$cloud ${action}_cluster ($now)"
    else
      step_fail "$cloud ${action}_cluster" "status $s; states: $now; $(closing "$action")"
    fi
  done
}

# destroy_cluster twice: the second finds the cluster gone (no error).
road_destroy_twice() {
  local noun=$1 name s label
  for name in destroy destroy_again; do
    s=0
    run_driver "$name" destroy_cluster || s=$?
    label="$cloud destroy_cluster"
    [ "$name" = destroy_again ] && label="$cloud destroy_cluster of a $noun already gone"
    [ "$s" = 0 ] && step_ok "$label" || step_fail "$label" "status $s; $(closing "$name")"
  done
}

# No line of the file $1 (secrets, one a line) in any of the files after it.
road_no_secrets() {
  local list=$1 label=$2 where
  shift 2
  where=$(grep -lF -f "$list" -- "$@" 2>/dev/null | xargs -r -n1 basename | paste -sd' ' - || true)
  [ -s "$work/requests.jsonl" ] || step_fail "the stand-in kept a request log" "requests.jsonl is empty"
  [ -z "$where" ] && step_ok "$label" || step_fail "$label" "found in $where"
}
