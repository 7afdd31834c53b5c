#include "kavix/cloud/connectors/azure/ops/create_velantra_cluster_op.h"

#include <cctype>
#include <cstdlib>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "kavix/cloud/connectors/azure/ops/run_command_op.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"
#include "open_util/base/string_util.h"
#include "open_util/thread/event_driver.h"
#include "util/misc/subprocess.h"
#include "util/misc/subprocess_op.h"
#include "util/utils/secret_file.h"

DEFINE_string(kavix_cloud_azure_pelmorth_cmd, "/home/velantra/bin/tools/pelmorth",
    "Full path of the cluster-creator program that configures the VMs and creates the cluster.");
DEFINE_string(velantra_azure_ivra_cli_file_path, "/home/velantra/bin/ivra_cli",
    "Full path to ivra_cli command");
DEFINE_bool(azure_cluster_skip_password_prompt, true,
    "Whether to skip password prompt while using ivra_cli.");
DEFINE_bool(azure_cluster_skip_force_password_change, true,
    "Whether to skip force password change while using ivra_cli.");
DEFINE_string(azure_cluster_admin_password, "vrelk",
    "Password of the cluster's admin account as the cluster creator leaves it. Prefer "
    "--azure_cluster_admin_password_file.");
DEFINE_string(azure_cluster_admin_password_file, "",
    "File (readable by its owner only) holding --azure_cluster_admin_password; wins over the "
    "built-in value.");
DEFINE_string(azure_cluster_new_admin_password, "quimb842",
    "Password the extra-large cluster's post-creation commands give the admin account. Prefer "
    "--azure_cluster_new_admin_password_file.");
DEFINE_string(azure_cluster_new_admin_password_file, "",
    "File (readable by its owner only) holding --azure_cluster_new_admin_password; wins over the "
    "built-in value.");

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;

namespace {
constexpr char kDefaultStorageDomain[] = "DefaultStorageDomain";
constexpr char kVaultCloudSpillUsageType[] = "cloud-spill";
constexpr char kVaultArchivalUsageType[] = "archival";
constexpr char kAzureStandardVaultType[] = "Microsoft-Azure";
constexpr char kAzureGovVaultType[] = "Azure-Gov-Cloud";
constexpr char kAzureTierType[] = "Azure-hot";
constexpr char kAzureKMSAuthMethod[] = "AzureManagedIdentity";
constexpr char kAzureKMSType[] = "VelantraManaged";
constexpr char kKMSServerIdKeyword[] = "KMSSERVERID";
constexpr char kKMSServerTypeKeyword[] = "KMSTYPE";
constexpr char kUnreachable[] = "Unable to connect to server";

// key + the value quoted as one shell word.
std::string Kv(const std::string& key, const std::string& value) {
  return key + ::ShellQuote(value);
}
// key + a reference to a run parameter, expanded by the shell as one word.
std::string KvVar(const std::string& key, const char* var) {
  return key + "\"$" + var + "\"";
}
std::string Line(const std::vector<std::string>& words) {
  std::string line = ::ShellQuote(FLAGS_velantra_azure_ivra_cli_file_path);
  for (const auto& w : words) line += " " + w;
  return line;
}
std::string Resolve(const std::string& flag, const std::string& file, const char* env) {
  auto [value, err] = utils::ResolveSecret("", file, env, flag);
  if (!err.ok()) LOG(ERROR) << "Cannot read " << file << ": " << err.text();
  return err.ok() ? value : "";
}
}  // namespace

CreateVelantraClusterOp::CreateVelantraClusterOp(Params params)
    : NetworkOpBase(params.op_context, params.connector_context, params.progress_reporter,
                    params.resource_group),
      params_(std::move(params)) {
  CHECK(!(params_.subnet_gateway.empty() ^ params_.subnet_mask.empty()));
}

CreateVelantraClusterOp::~CreateVelantraClusterOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

std::string CreateVelantraClusterOp::PrivateIpList() const {
  return Join(params_.private_ips, ",");
}

std::vector<std::string> CreateVelantraClusterOp::BuildArgv() const {
  const char* size = "large";
  switch (params_.cluster_type) {
    case CloudClusterInfo::kSmall: size = "small"; break;
    case CloudClusterInfo::kMedium: size = "medium"; break;
    case CloudClusterInfo::kXLarge: size = "xlarge"; break;
    case CloudClusterInfo::kNextGen: size = "nextGen"; break;
    default: break;
  }
  const std::string ips = PrivateIpList();
  std::vector<std::string> argv = {
      FLAGS_kavix_cloud_azure_pelmorth_cmd,
      "-kavix_cloud_cluster_name=" + params_.cluster_name,
      "-kavix_cloud_public_ips=" + ips,
      "-kavix_cloud_private_ips=" + ips,
      "-kavix_cloud_subnet_gateway=" +
          (params_.subnet_gateway.empty() ? std::string("10.0.0.1") : params_.subnet_gateway),
      "-kavix_cloud_subnet_mask=" +
          (params_.subnet_mask.empty() ? std::string("255.255.255.0") : params_.subnet_mask),
      "-kavix_cloud_ntp_servers=" + params_.ntp_servers,
      "-kavix_cloud_dns_server=" + params_.dns_server,
      "-kavix_cloud_dn=" + params_.domain_name,
      StringPrintf("-metadata_fault_tolerance=%d", params_.replication_factor - 1),
      std::string("-kavix_cloud_is_encryption_enabled=") +
          (params_.is_encryption_enabled ? "true" : "false"),
      "-kavix_cloud_host_name=" + params_.host_name,
      std::string("-kavix_cloud_cluster_size=") + size,
      "-ivra_cli_file_path=" + FLAGS_velantra_azure_ivra_cli_file_path,
      std::string("-skip_password_prompt=") +
          (FLAGS_azure_cluster_skip_password_prompt ? "true" : "false"),
      std::string("-skip_force_password_change=") +
          (FLAGS_azure_cluster_skip_force_password_change ? "true" : "false"),
  };
  if (!params_.apps_subnet.empty() && !params_.apps_subnet_mask.empty()) {
    argv.push_back("-kavix_cloud_apps_subnet=" + params_.apps_subnet);
    argv.push_back("-kavix_cloud_apps_subnet_mask=" + params_.apps_subnet_mask);
  }
  return argv;
}

void CreateVelantraClusterOp::MapReturnCode(bool exited, int exit_status, const std::string& text,
                                            int32_t* type, std::string* detail) {
  detail->clear();
  if (!exited) {
    *type = ErrorProto::kCloudClusterCreateError;
    *detail = text;
    return;
  }
  switch (exit_status) {
    case 0: *type = ErrorProto::kNoError; return;
    case 2: *type = ErrorProto::kTimeout; break;
    case 13: *type = ErrorProto::kInvalidRequest; break;
    // Any other status is no error type of ours.
    default: *type = ErrorProto::kCloudClusterCreateError; break;
  }
  *detail = StringPrintf("Subprocess failed, exit code: %d", exit_status);
}

void CreateVelantraClusterOp::StartImpl() {
  VLOG(1) << "Started creating Velantra cluster";
  if (FLAGS_kavix_cloud_azure_pelmorth_cmd.empty()) {
    SetError(ErrorProto::kInvalidRequest, "!FLAGS_kavix_cloud_azure_pelmorth_cmd.empty()");
    TraceError(error_detail_);
    FinishOnRunner();
    return;
  }
  std::vector<std::string> argv = BuildArgv();
  if (!params_.create_cluster) {
    LOG(INFO) << "Please issue the following command to create the Velantra cluster: "
              << Join(argv, " ");
    SetError(ErrorProto::kNoError, "");
    FinishOnRunner();
    return;
  }
  auto ed = std::make_shared<thread::EventDriver>(1, "", 1);
  auto sub = std::make_shared<util::misc::SubprocessOp>(
      context_, ed, std::move(argv),
      [](std::shared_ptr<const ZeroCopyBuffer> piece) {
        VLOG(1) << "Azure Velantra cluster creator stdout: " << piece->ToString();
        LOG(INFO) << "stdout: Creating the Velantra Cluster...";
      },
      [](std::shared_ptr<const ZeroCopyBuffer> piece) {
        LOG(ERROR) << "Azure Velantra cluster creator stderr: " << piece->ToString();
      },
      false, "", false, nullptr, false, nullptr, false);
  std::function<void()> done = [this, sub] { ChildDone(sub); };
  runner_->Wrap(&done, true, false, true);
  muter_.Wrap(&done);
  sub->Start(std::move(done), true, nullptr);
}

void CreateVelantraClusterOp::ChildDone(const std::shared_ptr<util::misc::SubprocessOp>& sub) {
  auto ret_code = sub->GetReturnCode();
  CHECK(ret_code);
  int32_t type = 0;
  std::string detail;
  MapReturnCode(ret_code->exited(), ret_code->exited() ? ret_code->exitStatus() : 0,
                ret_code->str(), &type, &detail);
  SetError(type, detail);
  if (error_ != ErrorProto::kNoError) {
    FailChild();
    return;
  }
  PostCreation();
}

void CreateVelantraClusterOp::FailChild() {
  CHECK(!error_detail_.empty());
  progress_reporter_(StringPrintf("Create cluster failed with error code: %d, details: %s",
                                  error_, error_detail_.c_str()));
  progress_reporter_("Please contact Velantra support.");
  FinishOnRunner();
}

void CreateVelantraClusterOp::PostCreation() {
  if (params_.cluster_type != CloudClusterInfo::kXLarge &&
      params_.cluster_type != CloudClusterInfo::kNextGen) {
    FinishOnRunner();
    return;
  }
  admin_password_ = Resolve(FLAGS_azure_cluster_admin_password,
                            FLAGS_azure_cluster_admin_password_file, "VELANTRA_CLUSTER_ADMIN_PASSWORD");
  new_admin_password_ =
      Resolve(FLAGS_azure_cluster_new_admin_password, FLAGS_azure_cluster_new_admin_password_file,
              "VELANTRA_CLUSTER_NEW_ADMIN_PASSWORD");
  if (admin_password_.empty() || new_admin_password_.empty()) {
    SetError(ErrorProto::kInvalidRequest, "The cluster admin passwords are not set.");
    TraceError(error_detail_);
    FinishOnRunner();
    return;
  }
  if (!params_.external_target_params) {
    SetError(ErrorProto::kInvalidRequest, "No external target for the post-creation commands.");
    TraceError(error_detail_);
    FinishOnRunner();
    return;
  }
  if (params_.cluster_type == CloudClusterInfo::kXLarge) {
    PopulateAndRunCommandsForXLCluster();
  } else if (params_.azure_kms_create_params) {
    PopulateAndRunCommandsForExternalAzureKMS();
  } else {
    PopulateAndRunCommandsForNGKWZCluster(0);
  }
}

void CreateVelantraClusterOp::XLCommands(std::vector<Command>* out) const {
  const auto& t = *params_.external_target_params;
  const std::string login = "--username=admin";
  const std::string pass = KvVar("--password=", kNewAdminPasswordVar);
  out->push_back({"xl1", Line({KvVar("--new-password=", kNewAdminPasswordVar),
                               KvVar("--confirm-password=", kNewAdminPasswordVar),
                               "--skip_force_password_change=false"})});
  out->push_back(
      {"xl2", Line({login, pass, "vault", "create",
                    KvVar("azure-storage-access-key=", kStorageKeyVar),
                    Kv("azure-storage-account-name=", t.storage_account_name),
                    Kv("bucket-name=", t.storage_container_name), Kv("name=", t.target_name),
                    "compression-enabled=true", "encryption-enabled=true",
                    std::string("usage-type=") + kVaultCloudSpillUsageType,
                    std::string("vault-type=") +
                        (t.is_gov_target ? kAzureGovVaultType : kAzureStandardVaultType),
                    std::string("tier-type=") + kAzureTierType, "| head -n 15"})});
  out->push_back({"xl3", Line({login, pass, "sd", "update",
                               std::string("name=") + kDefaultStorageDomain,
                               Kv("vault-name=", t.target_name), "| head -n 15"})});
  out->push_back({"xl4", Line({login, pass, "sd", "update-hidden",
                               std::string("name=") + kDefaultStorageDomain,
                               "downtier-delay-threshold-secs=0,0,0,0", "| head -n 15"})});
  out->push_back({"xl5", Line({login, pass, "cluster", "update-io-pref-tier",
                               "downtier-percent-thresholds=60,60,50,60", "| head -n 15"})});
}

void CreateVelantraClusterOp::KMSCommand(std::vector<Command>* out) const {
  const auto& t = *params_.external_target_params;
  const auto& k = *params_.azure_kms_create_params;
  out->push_back(
      {"kms", Line({"--username=admin", KvVar("--password=", kAdminPasswordVar),
                    "--skip_password_prompt=true", "--skip_force_password_change=true", "kms",
                    "create-azure", Kv("azure-client-id=", t.managed_identity_client_id),
                    std::string("azure-kms-auth-method=") + kAzureKMSAuthMethod,
                    Kv("key-name=", k.kms_key_name), Kv("keyvault-url=", k.key_vault_url),
                    Kv("keyvault-key-name=", k.keyvault_key_name),
                    std::string("vault-owner=") + kAzureKMSType})});
}

void CreateVelantraClusterOp::NGKWZCommand(int64_t kms_server_id, std::vector<Command>* out) const {
  const auto& t = *params_.external_target_params;
  std::vector<std::string> words = {
      "--username=admin", KvVar("--password=", kAdminPasswordVar), "--skip_password_prompt=true",
      "--skip_force_password_change=true", "vault", "create",
      t.storage_access_key.empty() ? Kv("azure-client-id=", t.managed_identity_client_id)
                                   : KvVar("azure-storage-access-key=", kStorageKeyVar),
      Kv("azure-storage-account-name=", t.storage_account_name),
      Kv("bucket-name=", t.storage_container_name), Kv("name=", t.target_name),
      "compression-enabled=true", "encryption-enabled=true",
      std::string("usage-type=") + kVaultArchivalUsageType,
      std::string("vault-type=") + (t.is_gov_target ? kAzureGovVaultType : kAzureStandardVaultType),
      std::string("tier-type=") + kAzureTierType, "forever-incremental-enabled=true",
      "dedup-enabled=true", std::string("view-pool-name=") + kDefaultStorageDomain};
  if (kms_server_id > 0) words.push_back(StringPrintf("kms-server-id=%ld", static_cast<long>(kms_server_id)));
  words.push_back("| head -n 20");
  out->push_back({"vault", Line(words)});
}

std::vector<std::string> CreateVelantraClusterOp::Script(const std::vector<Command>& commands) {
  std::vector<std::string> script = {
      "#!/bin/sh",
      // Done markers: a rerun after an unreachable cluster skips what ran.
      "S=\"${TMPDIR:-/var/tmp}/velantra-post-create\"; mkdir -p \"$S\"",
  };
  // After an unreachable cluster the lines that follow wait for the rerun.
  script.push_back("U=");
  for (const auto& c : commands) {
    script.push_back("if [ -z \"$U\" ] && [ ! -e \"$S/" + c.label + "\" ]; then");
    // The braces take the error output of every command of a piped line,
    // not only of the last one.
    script.push_back("out=$({ " + c.line + "; } 2>&1)");
    script.push_back("printf '%s\\n' \"$out\"");
    script.push_back(std::string("case \"$out\" in *\"") + kUnreachable +
                     "\"*) U=1 ;; *) : > \"$S/" + c.label + "\" ;; esac");
    script.push_back("fi");
  }
  return script;
}

std::optional<int64_t> CreateVelantraClusterOp::FetchKMSId(const std::string& text) {
  std::string s;
  for (char c : text) {
    if (c != ' ') s += c;
  }
  const size_t id_pos = s.find(kKMSServerIdKeyword);
  if (id_pos == std::string::npos) return std::nullopt;
  const size_t start = id_pos + sizeof(kKMSServerIdKeyword) - 1 + 1;
  if (start >= s.size()) return std::nullopt;
  const size_t type_pos = s.find(kKMSServerTypeKeyword);
  std::string id;
  if (type_pos != std::string::npos && type_pos >= id_pos + 13 && type_pos - 1 > start) {
    id = s.substr(start, type_pos - 1 - start);
  } else {
    id = s.substr(start);
  }
  VLOG(1) << "KMS Id  :" << id << ":";
  size_t i = 0;
  while (i < id.size() && std::isspace(static_cast<unsigned char>(id[i]))) ++i;
  const size_t digits_from = i + ((i < id.size() && (id[i] == '-' || id[i] == '+')) ? 1 : 0);
  if (digits_from >= id.size() || !std::isdigit(static_cast<unsigned char>(id[digits_from]))) {
    return std::nullopt;
  }
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(id.c_str() + i, &end, 10);
  if (errno == ERANGE) return std::nullopt;
  return static_cast<int64_t>(v);
}

void CreateVelantraClusterOp::PopulateAndRunCommandsForXLCluster() {
  VLOG(1) << "Populating commands for XL Cluster.";
  XLCommands(&commands_);
  RunCommands([this](const std::string&) {
    SetError(ErrorProto::kNoError, "");
    FinishOnRunner();
  });
}

void CreateVelantraClusterOp::PopulateAndRunCommandsForExternalAzureKMS() {
  VLOG(1) << "Populating commands for Azure kms creation";
  KMSCommand(&commands_);
  RunCommands([this](const std::string& output) {
    const auto id = FetchKMSId(output);
    if (output.find("KMS SERVER ID") == std::string::npos || !id) {
      SetError(ErrorProto::kCloudInternalError,
               "The key management server was not created: no server id in the output.");
      TraceError(error_detail_);
      progress_reporter_(error_detail_);
      FinishOnRunner();
      return;
    }
    commands_.pop_back();
    PopulateAndRunCommandsForNGKWZCluster(*id);
  });
}

void CreateVelantraClusterOp::PopulateAndRunCommandsForNGKWZCluster(int64_t kms_server_id) {
  VLOG(1) << "Populating commands for NGKWZ Cluster.";
  VLOG(1) << "KMS server id : " << kms_server_id;
  NGKWZCommand(kms_server_id, &commands_);
  RunCommands([this](const std::string&) {
    SetError(ErrorProto::kNoError, "");
    FinishOnRunner();
  });
}

void CreateVelantraClusterOp::RunCommands(RunCallback callback) {
  VLOG(1) << "Run commands";
  AzureConnectorInterface::RunCommandParams p;
  p.op_context = context_;
  p.connector_context = azure_context_;
  std::function<void(std::string)> progress = progress_reporter_;
  muter_.Wrap(&progress);
  p.progress_reporter = std::move(progress);
  p.vm_name = params_.vm_name;
  p.resource_group_name = params_.resource_group_name;
  p.run_command_request = std::make_shared<RunCommandRequest>();
  p.run_command_request->set_commandid("RunShellScript");
  for (const auto& line : Script(commands_)) p.run_command_request->add_script(line);
  // Secrets travel as run parameters (the script's environment), never in
  // the script text.
  const auto add = [&](const char* name, const std::string& value) {
    auto* param = p.run_command_request->add_parameters();
    param->set_name(name);
    param->set_value(value);
  };
  add(kAdminPasswordVar, admin_password_);
  add(kNewAdminPasswordVar, new_admin_password_);
  add(kStorageKeyVar, params_.external_target_params->storage_access_key);
  for (const auto& c : commands_) LOG(INFO) << "Running command: " << c.line;
  auto op = std::make_shared<RunCommandOp>(std::move(p));
  std::function<void()> done = [this, op, callback] {
    SetError(op->error(), op->error_detail());
    if (error_ != ErrorProto::kNoError) {
      progress_reporter_(
          StringPrintf("Post cluster creation commands failed with error code: %d, details: %s",
                       error_, error_detail_.c_str()));
      progress_reporter_("Please contact Velantra support.");
      FinishOnRunner();
      return;
    }
    const std::string output = op->result() ? *op->result() : "";
    LOG(INFO) << output;
    if (output.find(kUnreachable) != std::string::npos) {
      if (num_retries_ < FLAGS_kavix_azure_ops_max_retries) {
        ++num_retries_;
        LOG(INFO) << "Retry attempt: " << num_retries_;
        After(GetRetryDelayMsecs(num_retries_), [this, callback] { RunCommands(callback); });
        return;
      }
      SetError(ErrorProto::kCloudInternalError,
               "Post cluster creation commands could not reach the cluster: Unable to connect to "
               "server");
      progress_reporter_(
          StringPrintf("Post cluster creation commands failed with error code: %d, details: %s",
                       error_, error_detail_.c_str()));
      progress_reporter_("Please contact Velantra support.");
      FinishOnRunner();
      return;
    }
    callback(output);
  };
  runner_->Wrap(&done, true, false, true);
  muter_.Wrap(&done);
  op->Start(std::move(done), true, nullptr);
}

}  // namespace velantra::kavix::cloud::azure
