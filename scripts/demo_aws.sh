# shellcheck shell=bash
# The AWS road, sourced by `scripts/demo aws` inside its network namespace
# (with its work folder, step lines, summary and clean-up): starts the AWS
# stand-in (its ssm commands run under /bin/sh against the ivra_cli
# stand-in), points the operations at the cluster-creator stand-in and at
# Debian's ping, and runs the AWS cluster manager through aws_cluster_road
# with the sample description conf/aws/road_cluster.textproto (3 xlarge
# nodes at 127.0.0.20-22 in 127.0.0.0/24): create, shutdown, startup,
# restart, expand by 2, remove one node, destroy, destroy again (the stack
# is gone: no error); then the stand-in must hold nothing of the cluster
# and no secret may show in any log, output, template or request.
#
# The knobs of scripts/demo it reads: DEMO_STANDIN_ARGS (the AWS
# stand-in's flags), DEMO_NIMBREL_ARGS (extra flags of the create),
# DEMO_EXPECT_CREATE, DEMO_EXPECT_STATUS, DEMO_VM_IPS, DEMO_SECOND_CREATE,
# DEMO_WAIT_SCALE, DEMO_STEP_TIMEOUT, DEMO_NIMBREL_WRAP. Its own:
#   DEMO_AWS_TYPE=TYPE        kLarge, kXLarge (the sample's) or kNextGen
#   DEMO_AWS_CREATOR_ENV      NAME=value words for the creator stand-in
#                             (VELANTRA_AWS_CREATOR_EXIT, ..._SIGNAL, ...)
#   DEMO_AWS_PING=PATH        the ping program (default: Debian's, 10 ms apart)
#   DEMO_AWS_SECURITY_GROUP   the description's security group instead

driver=$(prog aws/testing/aws_cluster_road)
standin=$(prog connectors/aws/testing/aws_stand_in)
creator=$(prog connectors/aws/testing/aws_cluster_creator_standin)
ivra=$(prog azure/go/ivra_cli)
for p in "$driver" "$standin" "$creator" "$ivra"; do
  [ -x "$p" ] || { echo "demo: missing $p (build it first)" >&2; exit 2; }
done
if [ ! -x /usr/bin/ping ]; then
  echo "demo: /usr/bin/ping is missing (Debian's iputils-ping; scripts/install-deps adds it)" >&2
  exit 77
fi

region=us-west-2
scale=${DEMO_WAIT_SCALE:-0.002}
export IVRA_CLI_STATE_DIR=$work/ivra VELANTRA_AWS_CREATOR_ARGV_FILE=$work/creator_argv
mkdir -p "$IVRA_CLI_STATE_DIR" "$work/templates" "$work/standin"
# Nothing of this machine's own AWS set-up may steer the run.
for v in AWS_ACCESS_KEY_ID AWS_SECRET_ACCESS_KEY AWS_SESSION_TOKEN AWS_PROFILE AWS_DEFAULT_PROFILE \
         AWS_SHARED_CREDENTIALS_FILE AWS_CONFIG_FILE AWS_REGION AWS_DEFAULT_REGION AWS_ROLE_ARN \
         AWS_WEB_IDENTITY_TOKEN_FILE AWS_CONTAINER_CREDENTIALS_RELATIVE_URI \
         AWS_CONTAINER_CREDENTIALS_FULL_URI AWS_EC2_METADATA_SERVICE_ENDPOINT; do
  unset "$v"
done
export AWS_EC2_METADATA_DISABLED=true

# --- Secrets, each in an owner-only file.
access_key_id=AKIDDEMOROAD0001
# The cloud-tier commands log in as the cluster's admin: one password.
secrets=('Demo/Aws+Secret=Key0' 'Demo-Cluster-Pw0!' 'Demo-Cluster-Pw0!' 'Demo/Target+Secret0')
umask 077
printf '%s\n' "${secrets[0]}" > "$work/aws_secret_key"
printf '%s\n' "${secrets[1]}" > "$work/cluster_password"
printf '%s\n' "${secrets[2]}" > "$work/cli_password"
printf '%s\n' "${secrets[3]}" > "$work/target_secret"
# ivra_cli's accepted login; no node listens for its reachability check.
printf '{"password": "%s", "check_nodes_port": 0}\n' "${secrets[1]}" > "$IVRA_CLI_STATE_DIR/script.json"
umask 022
# The connectivity check sends 20 echoes: Debian's ping, at a short
# interval (allowed to root, which the road is in its namespace).
ping_path=${DEMO_AWS_PING:-$work/ping}
printf '#!/bin/sh\nexec /usr/bin/ping -i 0.01 "$@"\n' > "$work/ping"
chmod 755 "$work/ping"

# --- The description: the sample, with the knobs' changes.
cp conf/aws/road_cluster.textproto "$work/cluster.textproto"
ips=${DEMO_VM_IPS:-127.0.0.20,127.0.0.21,127.0.0.22}
sed -i "s|^vm_ip_addresses: .*|vm_ip_addresses: \"$ips\"|" "$work/cluster.textproto"
[ -n "${DEMO_AWS_TYPE:-}" ] && sed -i "s|^type: .*|type: $DEMO_AWS_TYPE|" "$work/cluster.textproto"
[ -n "${DEMO_AWS_SECURITY_GROUP:-}" ] &&
  sed -i "s|security_group_id: .*|security_group_id: \"$DEMO_AWS_SECURITY_GROUP\"|" "$work/cluster.textproto"

# --- The AWS stand-in.
cloud=AWS
# shellcheck source=scripts/demo_road.sh
source scripts/demo_road.sh
# shellcheck disable=SC2086
road_start_standin "$standin" --aws_stand_in_dir="$work/standin" --aws_stand_in_keys="$access_key_id:${secrets[0]}" \
  --aws_stand_in_subnets="$region/subnet-0d3e0aa5/vpc-0d3e0aa5/127.0.0.0/24" \
  --aws_stand_in_security_groups="$region/sg-0d3e0aa5/demo-aws/vpc-0d3e0aa5" \
  --aws_stand_in_buckets="$region/demo-aws-templates" \
  --aws_stand_in_ssm_shell_env="IVRA_CLI_STATE_DIR=$IVRA_CLI_STATE_DIR;PATH=/usr/bin:/bin" \
  --aws_stand_in_request_log="$work/requests.jsonl" --logtostderr ${DEMO_STANDIN_ARGS:-} || return 0
step_ok "start the stand-ins (AWS, cluster creator, ivra_cli)"

common=(-curl_http_default_ssl_ca_cert_file="$(sed -n 's/^ca_file=//p' "$work/standin.out")"
        -curl_http_default_connect_to="$(sed -n 's/^connect_to=//p' "$work/standin.out")"
        -aws_access_key_id="$access_key_id" -aws_secret_access_key_file="$work/aws_secret_key"
        -cluster_file="$work/cluster.textproto" -kavix_aws_connector_wait_scale="$scale"
        -velantra_aws_cloud_formation_templates_dir="$work/templates"
        -velantra_aws_src_cloud_formation_template_file_path="$root/conf/aws/cf_template.json"
        -velantra_aws_cloud_cluster_creator_bin_path="$creator"
        -velantra_aws_ping_path="$ping_path" -velantra_aws_connectivity_check_timeout_secs=10000
        -velantra_aws_ivra_cli_file_path="$ivra"
        -cluster_password_file="$work/cluster_password"
        -velantra_aws_enable_cloud_tier_cli_password_file="$work/cli_password"
        -external_target_secret_access_key_file="$work/target_secret" -logtostderr)

# --- Bad input: a one-line refusal, status 2, nothing asked of the stand-in.
road_bad_input "-step=resize_cluster" "-step=create_cluster -cluster_file=$work/bad.textproto" \
  -- -aws_access_key_id="$access_key_id" -aws_secret_access_key_file="$work/aws_secret_key"

# --- create_cluster.
# The creator stand-in forms the cluster through ivra_cli, as the real one does.
road_env="VELANTRA_AWS_CREATOR_FORM_CLUSTER=1 ${DEMO_AWS_CREATOR_ENV:-}"
status=0
# shellcheck disable=SC2086
run_driver create create_cluster ${DEMO_NIMBREL_ARGS:-} || status=$?
road_env=
layout=$(sed -n 's/^type: //p' "$work/cluster.textproto")
texts="Validating cloud formation template.
Creating the stack using the template.
Instances are up and running.
Successfully created the cluster."
# The large layouts register the external target over SSM, xlarge then
# enables cloud tiering: one command each.
want_sends=0
case "$layout" in
  kNextGen) texts+=$'\nSuccessfully registered the external target.'; want_sends=1 ;;
  kXLarge) texts+=$'\nSuccessfully registered the external target.\nSuccessfully enabled Cloud tiering on the cluster.'
           want_sends=2 ;;
esac
if [[ "${DEMO_EXPECT_CREATE:-ok}" == fail:* ]]; then
  road_create_failed
  # What the operator is told a failed create leaves.
  grep -F 'left in place' "$work/create.out" | sed 's/^/             /' || true
elif [ "$status" = 0 ]; then
  st=$(road_state)
  step_ok "AWS create_cluster ($layout: $(road_count instances "$st") instances, $(road_count volumes "$st") volumes)"
  in_order create "$texts" || step_fail "AWS create_cluster progress" "not in order: $texts"
  sends=$(grep -c '"AmazonSSM.SendCommand"' "$work/requests.jsonl" || true)
  [ "$sends" = "$want_sends" ] || step_fail "AWS create_cluster ssm commands" "$sends sent, $want_sends expected"
  # The creator's argument words, its own name among them (NUL-ended).
  words=$(tr -cd '\0' <"$work/creator_argv" 2>/dev/null | wc -c)
  echo "             ssm commands sent: $sends; creator words: $words"
  [ "$words" = 17 ] || step_fail "AWS create_cluster ran the creator" "$words words, 17 expected"
  if [ "$want_sends" != 0 ] && ! jq -e '.vaults["demo-aws-target"]' "$IVRA_CLI_STATE_DIR/state.json" >/dev/null; then
    step_fail "AWS create_cluster registered the external target" "no vault demo-aws-target in ivra_cli"
  fi
else
  step_fail "AWS create_cluster" "status $status; $(closing create)"
fi

if [ "$status" = 0 ]; then
  if [ "${DEMO_SECOND_CREATE:-0}" = 1 ]; then
    before=$(road_state)
    s2=0
    run_driver create2 create_cluster || s2=$?
    if [ "$s2" = 1 ] && grep -q "already exists" "$work/create2.out" && [ "$before" = "$(road_state)" ]; then
      step_ok "AWS create_cluster of an existing stack refused"
    else
      step_fail "AWS create_cluster of an existing stack refused" "status $s2; $(closing create2)"
    fi
  fi

  # --- Power actions on every instance of the stack.
  road_power stopped running 3

  # --- Two nodes more, then one of them less.
  s=0
  run_driver expand expand_cluster -vm_ip_addresses=127.0.0.23,127.0.0.24 || s=$?
  n=$(road_count instances "$(road_state)")
  [ "$s" = 0 ] && [ "$n" = 5 ] && step_ok "AWS expand_cluster by 2 ($n instances)" ||
    step_fail "AWS expand_cluster by 2" "status $s; $n instances; $(closing expand)"
  s=0
  run_driver remove remove_node -vm_ip_addresses=127.0.0.24 || s=$?
  n=$(road_count instances "$(road_state)")
  [ "$s" = 0 ] && [ "$n" = 4 ] && step_ok "AWS remove_node 127.0.0.24 ($n instances)" ||
    step_fail "AWS remove_node 127.0.0.24" "status $s; $n instances; $(closing remove)"
fi

# --- destroy_cluster, twice: the second finds the stack gone.
road_destroy_twice stack
st=$(road_state)
left=$(jq -r 'del(.states) | to_entries | map(select(.value | length > 0) |
              "\(.key): \(.value | join(","))") | join("; ")' <<<"$st")
[ -z "$left" ] && step_ok "the stand-in holds nothing of the cluster" ||
  step_fail "the stand-in holds nothing of the cluster" "$left"

# --- No secret in any log, output, template, ivra_cli state or request,
# nor in the SSM command history (SendCommand's body, the node's shell as
# the CLI saw its caller): the nodes read them from the parameter store.
printf '%s\n' "${secrets[@]}" >"$work/secrets.list"
# The creator program takes the cluster password on its command line (its
# interface): its own calls of the CLI are left out; the nodes' are checked.
if [ -f "$IVRA_CLI_STATE_DIR/parent_cmdline.log" ]; then
  grep -vF "aws_cluster_creator_standin " "$IVRA_CLI_STATE_DIR/parent_cmdline.log" >"$work/node_cmdlines.log" || true
fi
files=("$work"/*.log "$work"/*.out "$work/requests.jsonl" "$work/standin/state.json"
       "$work"/templates/* "$IVRA_CLI_STATE_DIR/state.json" "$IVRA_CLI_STATE_DIR/calls.log")
[ -f "$work/creator_argv" ] && files+=("$work/creator_argv")
road_no_secrets "$work/secrets.list" \
  "no password or secret key in logs, templates, state, requests or SSM commands" "${files[@]}"
