#include "util/utils/cli/cli_runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <glog/logging.h>

#include "configs/data/cli_records.h"
#include "configs/node_config.pb.h"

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
  if (!FLAGS_ivra_password.empty()) return {FLAGS_ivra_password, {}};
  if (!FLAGS_ivra_password_file.empty()) {
    const std::string& path = FLAGS_ivra_password_file;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return {"", Err("Cannot open ivra password file " + path)};
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) != 0) {
      ::close(fd);
      return {"", Err("Ivra password file " + path +
                      " must be a regular file readable by its owner only (mode 0600)")};
    }
    std::string content;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof(buf))) > 0) content.append(buf, static_cast<size_t>(n));
    ::close(fd);
    while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) {
      content.pop_back();
    }
    if (content.empty()) return {"", Err("Ivra password file " + path + " is empty")};
    return {content, {}};
  }
  if (const char* env = std::getenv("IVRA_PASSWORD"); env != nullptr && *env != '\0') {
    return {env, {}};
  }
  return {kDefaultIvraPassword, {}};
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
  bool parsed = configs::data::ParseJsonText(output, &value, &parse_error);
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
  configs::data::CommandError ce;
  if (!ce.FromJson(value, nullptr) || ce.error_code == 0) return {};
  return {ce.message, ce.error_code, true};
}

}  // namespace velantra::utils::cli
