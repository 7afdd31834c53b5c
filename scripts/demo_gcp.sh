# shellcheck shell=bash
# The GCP road, sourced by `scripts/demo gcp` inside its network namespace
# (with its work folder, step lines, summary and clean-up): starts the GCP
# stand-in with a subnetwork "sub" and a foreign cluster c1-vm-x in the
# zone, points the operations at the machine's gcloud (its token refresh
# against the stand-in's token endpoint; our stand-in where there is none)
# and at the stand-ins of gsutil, the cluster creator and the
# register-target program, and runs the GCP
# cluster manager through gcp_cluster_road with the sample description
# conf/gcp/road_cluster.textproto (cluster c1, 3 next-generation nodes, its
# image missing): create, shutdown, startup, restart, add 2 nodes, delete
# one, destroy with the image and its raw object, destroy again (the
# cluster is gone: no error); then the stand-in must hold nothing of c1 and
# all of c1-vm-x, and no secret may show in any log, output, recorded argv
# or request.
#
# The knobs of scripts/demo it reads: DEMO_STANDIN_ARGS (the GCP
# stand-in's flags), DEMO_NIMBREL_ARGS (extra flags of the create),
# DEMO_EXPECT_CREATE, DEMO_EXPECT_STATUS, DEMO_WAIT_SCALE,
# DEMO_STEP_TIMEOUT, DEMO_NIMBREL_WRAP. Its own:
#   DEMO_GCP_PROGRAM_ENV      NAME=value words for the cluster programs'
#                             stand-ins (VELANTRA_GCP_PROGRAM_EXITS, ...)
#   DEMO_GCP_GCLOUD=WHICH     "real" (the default where gcloud is on the
#                             PATH) or "stand-in"
#   DEMO_GCP_EXISTING_IMAGE=1 the image exists already: no gcloud login and
#                             no upload may run
#   DEMO_GCP_RUNS=N           with DEMO_EXPECT_CREATE: the cluster programs
#                             must have run N times

driver=$(prog gcp/testing/gcp_cluster_road)
standin=$(prog connectors/gcp/testing/gcp_stand_in)
creator=$(prog connectors/gcp/testing/gcp_cluster_creator_stand_in)
register=$(prog connectors/gcp/testing/gcp_register_target_stand_in)
gcloud=$(prog connectors/gcp/testing/gcloud_stand_in)
which_gcloud=${DEMO_GCP_GCLOUD:-stand-in}
[ -z "${DEMO_GCP_GCLOUD:-}" ] && command -v gcloud >/dev/null && which_gcloud=real
[ "$which_gcloud" = real ] && gcloud=$(command -v gcloud)
gsutil=$(prog connectors/gcp/testing/gsutil_stand_in)
for p in "$driver" "$standin" "$creator" "$register" "$gcloud" "$gsutil"; do
  [ -x "$p" ] || { echo "demo: missing $p (build it first)" >&2; exit 2; }
done
for tool in openssl jq; do
  command -v "$tool" >/dev/null || { echo "demo: $tool is missing (scripts/install-deps adds it)" >&2; exit 77; }
done

cloud=GCP
project="standin-project"
zone=us-east1-b
account=road-sa@$project.iam.gserviceaccount.com
scale=${DEMO_WAIT_SCALE:-0.002}
mkdir -p "$work/standin" "$work/images" "$work/gcloud"
# Nothing of this machine's own Google set-up may steer the run.
for v in GOOGLE_APPLICATION_CREDENTIALS CLOUDSDK_CONFIG CLOUDSDK_CORE_PROJECT CLOUDSDK_AUTH_ACCESS_TOKEN_FILE \
         BOTO_CONFIG GCE_METADATA_HOST; do
  unset "$v"
done

# --- Secrets, each in an owner-only file: the service account's key pair,
# its key file for gcloud, the cluster password.
password='Demo-Gcp-Pw0! x'
umask 077
openssl genrsa -out "$work/gcp_sa_key.pem" 2048 2>/dev/null
openssl rsa -in "$work/gcp_sa_key.pem" -pubout -out "$work/gcp_sa_key.pub" 2>/dev/null
cp "$work/gcp_sa_key.pem" "$work/gcp_target_key.pem"
printf '%s\n' "$password" > "$work/cluster_password"
umask 022
head -c 65536 /dev/zero > "$work/images/c1 node image.tar.gz"
sed "s|@WORK@|$work|g" conf/gcp/road_cluster.textproto > "$work/cluster.textproto"

# --- The GCP stand-in.
seeded=()
[ "${DEMO_GCP_EXISTING_IMAGE:-0}" = 1 ] && seeded=(--gcp_stand_in_images="$project/c1-image")
# shellcheck source=scripts/demo_road.sh
source scripts/demo_road.sh
# shellcheck disable=SC2086
road_start_standin "$standin" --gcp_stand_in_dir="$work/standin" --gcp_stand_in_accounts="$account=$work/gcp_sa_key.pub" \
  --gcp_stand_in_subnetworks="$project/us-east1/sub/10.0.0.1/10.0.0.0/24" \
  --gcp_stand_in_instances="$project/$zone/c1-vm-x-vm-1=c1-vm-x;$project/$zone/c1-vm-x-vm-2=c1-vm-x" \
  "${seeded[@]}" --gcp_stand_in_tool_token_file="$work/tool_token" \
  --gcp_stand_in_secrets_file="$work/standin_secrets.list" \
  --gcp_stand_in_request_log="$work/requests.jsonl" --logtostderr ${DEMO_STANDIN_ARGS:-} || return 0
ca_file=$(sed -n 's/^ca_file=//p' "$work/standin.out")
connect_to=$(sed -n 's/^connect_to=//p' "$work/standin.out")
# gcloud's key file: it refreshes its token at the stand-in's loopback
# token URL, trusting the stand-in's CA.
umask 077
jq -n --arg key "$(cat "$work/gcp_sa_key.pem")" --arg email "$account" --arg project "$project" \
  --arg token_uri "$(sed -n 's/^token_url_loopback=//p' "$work/standin.out")" \
  '{type: "service_account", project_id: $project, private_key_id: "road", private_key: $key,
    client_email: $email, client_id: "1", token_uri: $token_uri}' > "$work/gcp_sa_key.json"
umask 022
export CLOUDSDK_CORE_CUSTOM_CA_CERTS_FILE=$ca_file REQUESTS_CA_BUNDLE=$ca_file
step_ok "start the stand-ins (GCP, gcloud ($which_gcloud), gsutil, cluster programs)"

# The tools' stand-ins: gcloud records its words, gsutil uploads to the
# stand-in's storage with the tools' token, the cluster programs record
# their argument words (the password masked) and check the password.
export GCLOUD_STAND_IN_ARGS_FILE=$work/gcloud_args GSUTIL_STANDIN_ARGV_FILE=$work/gsutil_argv \
  GSUTIL_STANDIN_TOKEN_FILE=$work/tool_token GSUTIL_STANDIN_CA_FILE=$ca_file \
  GSUTIL_STANDIN_CONNECT_TO=$connect_to VELANTRA_GCP_PROGRAM_ARGV_FILE=$work/program_argv \
  VELANTRA_GCP_PROGRAM_EXPECT_PASSWORD=$password

common=(-curl_http_default_ssl_ca_cert_file="$ca_file" -curl_http_default_connect_to="$connect_to"
        -gcp_project_id="$project" -gcp_client_email="$account"
        -gcp_private_key_file="$work/gcp_sa_key.pem" -cluster_file="$work/cluster.textproto"
        -kavix_gcp_connector_wait_scale="$scale"
        -kavix_cloud_gcp_gcloud_auth_cmd="$gcloud auth activate-service-account"
        -kavix_cloud_gcp_gcloud_config_dir="$work/gcloud"
        -kavix_cloud_gcp_gsutil_copy_cmd="$gsutil cp"
        -velantra_gcp_cloud_cluster_creator_bin_path="$creator"
        -velantra_gcp_register_target_bin_path="$register"
        -gcp_cluster_password_file="$work/cluster_password"
        -kavix_cloud_gcp_cluster_delete_custom_image=true
        -kavix_cloud_gcp_cluster_delete_compressed_raw_image_object=true -logtostderr)

# Whether gcloud logged in: our stand-in records its words, the real one
# asks the token endpoint.
gcloud_ran() {
  [ -s "$work/gcloud_args" ] || grep -q '"user-agent":"google-cloud-sdk' "$work/requests.jsonl" 2>/dev/null
}
# The cluster programs' runs so far (each ends with an empty word).
program_runs() { tr '\0\n' '\n_' <"$work/program_argv" 2>/dev/null | grep -c '^$' || true; }
# c1's node VMs, and what else of c1 a listing holds.
c1_nodes='^c1-vm-[0-9]+$'
c1_left() {
  jq -r '[(.instances[] | select(test("^c1-vm-[0-9]+$"))),
          (.disks[], .addresses[] | select(test("(^|/)c1-vm-[0-9]+"))),
          (.images[] | select(endswith("/c1-image"))), (.objects[] | select(startswith("c1-images/")))]
         | join(" ")' <<<"$1"
}
foreign() { road_states "$1" '^c1-vm-x-vm-[0-9]+$'; }

road_bad_input "-step=resize_cluster" "-step=create_cluster -cluster_file=$work/bad.textproto" \
  -- -gcp_project_id="$project" -gcp_client_email="$account" -gcp_private_key_file="$work/gcp_sa_key.pem"

# --- create_cluster.
road_env=${DEMO_GCP_PROGRAM_ENV:-}
status=0
# shellcheck disable=SC2086
run_driver create create_cluster ${DEMO_NIMBREL_ARGS:-} || status=$?
road_env=
if [[ "${DEMO_EXPECT_CREATE:-ok}" == fail:* ]]; then
  road_create_failed
  runs=$(program_runs)
  if [ -n "${DEMO_GCP_RUNS:-}" ] && [ "$runs" != "$DEMO_GCP_RUNS" ]; then
    step_fail "GCP create_cluster ran the cluster programs $DEMO_GCP_RUNS times" "$runs runs"
  fi
  # What the operator is told a failed create leaves, and what it left.
  grep -F 'left in zone' "$work/create.out" | sed 's/^/             /' || true
  st=$(road_state)
  left=$(c1_left "$st")
  made=$(jq -r 'select(.method == "POST" and .status == 200) | .url' "$work/requests.jsonl" |
         grep -c "/zones/$zone/instances$" || true)
  deleted=$(jq -r 'select(.method == "DELETE") | .url' "$work/requests.jsonl" |
            grep -c "/zones/$zone/instances/c1-vm-[0-9]*$" || true)
  if [[ " ${DEMO_NIMBREL_ARGS:-} " == *" -velantra_gcp_disable_rollback_cluster_create_on_failure "* ]]; then
    if grep -q 'rollback is off; left in zone' "$work/create.out" && [ -n "$left" ] && [ "$deleted" = 0 ]; then
      step_ok "GCP create_cluster without rollback tells what is left"
    else
      step_fail "GCP create_cluster without rollback tells what is left" "left: ${left:-nothing}; $deleted VMs deleted"
    fi
  elif [ -z "$left" ] && [ "$deleted" = "$made" ]; then
    step_ok "GCP create_cluster rolled back once ($made VMs made, $deleted deleted)"
  else
    step_fail "GCP create_cluster rolled back once" "$made VMs made, $deleted deleted; left: $left"
  fi
elif [ "$status" = 0 ]; then
  st=$(road_state)
  n=$(road_states "$st" "$c1_nodes" | wc -w)
  step_ok "GCP create_cluster ($n nodes, $(jq '.disks | length' <<<"$st") disks, $(road_count addresses "$st") addresses)"
  [ "$n" = 3 ] || step_fail "GCP create_cluster made 3 nodes" "$n nodes"
  texts="Waiting for VM to be running.
Successfully created the cluster.
Successfully registered the external target."
  in_order create "$texts" || step_fail "GCP create_cluster progress" "not in order: $texts"
  runs=$(program_runs)
  [ "$runs" = 2 ] || step_fail "GCP create_cluster ran the creator, then register-target" "$runs runs"
  if [ "${DEMO_GCP_EXISTING_IMAGE:-0}" = 1 ]; then
    ! gcloud_ran && [ ! -e "$work/gsutil_argv" ] && step_ok "existing image: no gcloud login, no upload" ||
      step_fail "existing image: no gcloud login, no upload" "gcloud or gsutil ran"
  else
    gcloud_ran && jq -e '.objects | any(startswith("c1-images/"))' <<<"$st" >/dev/null &&
      jq -e '.images | index("standin-project/c1-image")' <<<"$st" >/dev/null ||
      step_fail "GCP create_cluster authorised, uploaded and built the image" "$(jq -c '{images, objects}' <<<"$st")"
  fi
else
  step_fail "GCP create_cluster" "status $status; $(closing create)"
fi

if [ "$status" = 0 ]; then
  road_power TERMINATED RUNNING 3 "$c1_nodes"
  # The restart stopped every node, then started every one: 3 of each for
  # the shutdown and startup, 3 more for the restart.
  for verb in stop start; do
    n=$(jq -r 'select(.method == "POST") | .url' "$work/requests.jsonl" | grep -c "/instances/c1-vm-[0-9]*/$verb$" || true)
    [ "$n" = 6 ] || step_fail "GCP restart_cluster sent a $verb to each node" "$n ${verb}s in all, 6 expected"
  done
  # --- Two nodes more, then one of them less.
  s=0
  run_driver expand expand_cluster -num_vms=2 || s=$?
  now=$(road_states "$(road_state)" "$c1_nodes")
  [ "$s" = 0 ] && [ "$(wc -w <<<"$now")" = 5 ] && step_ok "GCP expand_cluster by 2 ($now)" ||
    step_fail "GCP expand_cluster by 2" "status $s; $now; $(closing expand)"
  s=0
  run_driver remove remove_node -vm_names=c1-vm-5 || s=$?
  nodes=$(jq -r '[.instances[] | select(test("^c1-vm-[0-9]+$"))] | join(",")' <<<"$(road_state)")
  [ "$s" = 0 ] && [ "$nodes" = c1-vm-1,c1-vm-2,c1-vm-3,c1-vm-4 ] && step_ok "GCP remove_node c1-vm-5 ($nodes)" ||
    step_fail "GCP remove_node c1-vm-5" "status $s; $nodes; $(closing remove)"
fi

road_destroy_twice cluster
st=$(road_state)
left=$(c1_left "$st")
[ -z "$left" ] && step_ok "the stand-in holds nothing of c1" || step_fail "the stand-in holds nothing of c1" "$left"
[ "$(foreign "$st")" = "RUNNING RUNNING" ] && step_ok "c1-vm-x untouched ($(foreign "$st"))" ||
  step_fail "c1-vm-x untouched" "states: $(foreign "$st")"

# --- No secret in any log, output, recorded argv, state or request: the
# private key, the password and every token and JWT the stand-in saw.
{ sed -n '2p' "$work/gcp_sa_key.pem"; printf '%s\n' "$password"; cat "$work/standin_secrets.list"; } |
  grep -v '^$' > "$work/secrets.list"
echo "             secrets looked for: $(wc -l <"$work/secrets.list")"
files=("$work"/*.log "$work"/*.out "$work/requests.jsonl" "$work/standin/state.json")
for f in gcloud_args gsutil_argv program_argv; do [ -f "$work/$f" ] && files+=("$work/$f"); done
# gcloud's own logs (its credential store holds the key by design).
while IFS= read -r f; do files+=("$f"); done < <(find "$work/gcloud/logs" -type f 2>/dev/null)
road_no_secrets "$work/secrets.list" "no password, private key, token or JWT in logs, argv, state or requests" "${files[@]}"
