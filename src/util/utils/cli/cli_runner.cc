#include "util/utils/cli/cli_runner.h"

#include <glog/logging.h>

#include "ivra/server/utils/command_error.h"
#include "util/utils/json_record.h"
#include "configs/node_config.pb.h"
#include "util/utils/secret_file.h"

namespace {
// The administrator login of a newly created cluster.
constexpr char kDefaultIvraPassword[] = "vrelk";

std::string DefaultCliPath() {
  return velantra::configs::NodeConfigProto().software_bin_dirpath() + "/ivra_cli";
}
// The flag keeps a pointer to its help text.
const std::string kCliPathHelp = "File path of the ivra_cli executable. Default: " + DefaultCliPath();
}  // namespace

DEFINE_string(ivra_cli_file_path, DefaultCliPath(), kCliPathHelp.c_str());
DEFINE_string(ivra_user, "admin", "Ivra user. Default: admin");
// Empty stands for the built-in default, so the default never shows in a
// flag listing.
DEFINE_string(ivra_password, "",
              "Ivra password. Default: the administrator password of a new cluster (built in; "
              "also taken from -ivra_password_file or IVRA_PASSWORD).");
DEFINE_string(ivra_password_file, "",
              "File holding the Ivra password (mode 0600 or stricter); used when -ivra_password "
              "is not given.");
DEFINE_int32(ivra_cli_run_timeout_secs, 120,
             "Time limit of one ivra_cli run in seconds; a run still going is killed (0: none).");

namespace velantra::utils::cli {

PasswordResult IvraPassword() {
  auto [password, err] =
      ResolveSecret(FLAGS_ivra_password, FLAGS_ivra_password_file, "IVRA_PASSWORD",
                    kDefaultIvraPassword);
  return {password, err};
}

ExecResult LocalCliExec(const std::vector<std::string>& args) {
  PasswordResult pw = IvraPassword();
  if (pw.err) return {"", pw.err};
  std::vector<std::string> full = {"--output=prettyjson", "--username=" + FLAGS_ivra_user,
                                   "--password=" + pw.password};
  full.insert(full.end(), args.begin(), args.end());
  ExecOptions options;
  options.secrets = {pw.password};
  if (FLAGS_ivra_cli_run_timeout_secs > 0) {
    options.time_limit = std::chrono::seconds(FLAGS_ivra_cli_run_timeout_secs);
  }
  return Execute(FLAGS_ivra_cli_file_path, full, options);
}

CliError HasCliError(const std::string& output) {
  if (TrimWhitespace(output).empty()) return {};
  Json::Value value;
  std::string parse_error;
  bool parsed = json_record::ParseJsonText(output, &value, &parse_error);
  bool list_of_objects = parsed && value.isArray();
  if (list_of_objects) {
    for (const auto& e : value) {
      if (!e.isObject() && !e.isNull()) list_of_objects = false;
    }
  }
  if (!parsed || (!value.isObject() && !value.isNull() && !list_of_objects)) {
    return {"Wrong parameters for CLI: " + output, -1, true};
  }
  if (!value.isObject()) return {};  // a list, or null
  ivra::server::utils::CommandError ce;
  if (ce.FromJson(value) || !ce.Failed(0)) return {};
  return {ce.message, ce.message_code, true};
}

}  // namespace velantra::utils::cli
