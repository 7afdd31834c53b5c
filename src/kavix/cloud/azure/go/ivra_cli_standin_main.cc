// A stand-in for the cluster's management CLI, for tests of the cluster
// creator. It speaks the command line and JSON the creator relies on and
// keeps its state in the directory named by IVRA_CLI_STATE_DIR:
//   script.json  what to do (all keys optional):
//     "user", "password"     the accepted login (default admin / vrelk)
//     "sync_after"           status queries after the create until in sync (0)
//     "create_failures"      creates refused before one is accepted (0)
//     "create_exit0_error"   creates answered with an error object and status 0 (0)
//     "create_fail_after_accept"  the first accepted create still exits 1 (false)
//     "hang_creates", "hang_statuses"  runs that never end (0)
//     "status_script"        list of answers for the first status queries:
//                            "error" (errorCode 5, message "x"), "text", "list",
//                            "null", "exit1" (a status record, exit status 1)
//   state.json   what happened so far
//     "check_nodes_port"     creates are refused while a node address does not
//                            take connections on this port (default 80, or
//                            IVRA_CLI_CHECK_NODES_PORT; 0: no check)
//     "unreachable_runs"     post-creation calls answered "Unable to connect to
//                            server" before they work (0)
//   calls.log    one line per call, passwords and keys masked
// Calls without "--output=prettyjson" are the post-creation commands of
// large layouts (password change, vault, storage domain, tiering, key
// management server); they need a created cluster and are kept in
// state.json ("post_calls", "vaults"; the new admin password masked, with
// its SHA-256 to check later logins).
//   parent_cmdline.log  the calling process's command line, per call
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>
#include <openssl/evp.h>

#include "ivra/server/utils/command_error.h"
#include "kavix/server/common/status.h"

namespace {

// Set once in main, before the first file is read or written; the file helpers below all build
// their paths from it.
std::string g_dir;

// A missing file or one that does not parse reads as an empty object, so that every key falls back
// to its default. The first call of a test finds no state.json and starts that way.
Json::Value ReadJson(const std::string& name) {
  std::ifstream in(g_dir + "/" + name);
  Json::Value v(Json::objectValue);
  if (!in) return v;
  Json::CharReaderBuilder b;
  std::string errs;
  // A failed parse may have filled in part of the value, so it is replaced as a whole.
  if (!Json::parseFromStream(b, in, &v, &errs)) v = Json::Value(Json::objectValue);
  return v;
}

// Writes a second file and renames it over the old one. A run killed half-way, as the hanging ones
// are, thus leaves either the old state or the new one, not a torn file.
void WriteJson(const std::string& name, const Json::Value& v) {
  std::string tmp = g_dir + "/" + name + ".tmp";
  {
    // The inner block closes the stream, and so flushes it, before the rename.
    std::ofstream out(tmp);
    out << Json::StyledWriter().write(v);
  }
  std::rename(tmp.c_str(), (g_dir + "/" + name).c_str());
}

void Append(const std::string& name, const std::string& line) {
  // Opened for appending, since each call is a process of its own and the log has to hold them
  // all.
  std::ofstream out(g_dir + "/" + name, std::ios::app);
  out << line << "\n";
}

std::string Pretty(const Json::Value& v) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "  ";
  return Json::writeString(b, v);
}

// Printed by the record's own writer, as the CLI does.
[[noreturn]] void ErrorObject(const std::string& message, int code, int status) {
  // The code inside the object and the exit status are independent: create_exit0_error prints code
  // 7 and exits with 0. The function does not return, so a caller must save the state first.
  const velantra::ivra::server::utils::CommandError e{message, code, 0};
  std::cout << Pretty(e.ToJson()) << std::endl;
  std::exit(status);
}

// pause returns after a handled signal, hence the loop; only a signal that ends the process gets
// out of it. What has to outlast the run must be saved before the call.
[[noreturn]] void Hang() {
  while (true) pause();
}

std::string ParentCmdline() {
  // Linux keeps the arguments here with a NUL after each. They become blanks, so that the log has
  // one readable line per call; if the file cannot be read, that line is empty.
  std::ifstream in("/proc/" + std::to_string(getppid()) + "/cmdline");
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (auto& c : s) {
    if (c == '\0') c = ' ';
  }
  return s;
}

std::string Sha256Hex(const std::string& text) {
  // The digest has 32 bytes, which give 64 lower-case hex digits. The three characters of buf are
  // two digits and the closing NUL.
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr);
  std::string out;
  char buf[3];
  for (unsigned int i = 0; i < len; ++i) {
    snprintf(buf, sizeof(buf), "%02x", md[i]);
    out += buf;
  }
  return out;
}

// The port the nodes of a create must answer on.
int CheckNodesPort(const Json::Value& script) {
  // The script's key wins over the environment, and that over 80. Text that is not a number
  // becomes 0 through atoi, which turns the check off.
  const char* env = std::getenv("IVRA_CLI_CHECK_NODES_PORT");
  const int fallback = env != nullptr && *env != '\0' ? std::atoi(env) : 80;
  return script.get("check_nodes_port", fallback).asInt();
}

// Uses up one of the runs the script grants under the key. With "create_failures" at 2 the first
// two calls give true and the third false. The count is changed in memory only; the caller has to
// write state.json, or the next process would start from the old count.
bool TakeCounter(Json::Value& state, const Json::Value& script, const char* key) {
  int budget = script.get(key, 0).asInt();
  int used = state.get(std::string(key) + "_used", 0).asInt();
  if (used >= budget) return false;
  state[std::string(key) + "_used"] = used + 1;
  return true;
}

}  // namespace

// Opens a TCP connection and closes it again without sending anything. Only dotted IPv4 addresses
// are understood; a host name counts as not reachable.
bool Reachable(const std::string& ip, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  // The order matters: connect is tried only once the address has been parsed.
  const bool ok = ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr) == 1 &&
                  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  ::close(fd);
  return ok;
}

// One post-creation call; its output is text, as the commands print it.
int PostCreation(const std::vector<std::string>& args, const Json::Value& script, Json::Value& state) {
  // Before the create the second test is skipped, so such calls do not use up unreachable_runs.
  // The state is written in both cases, though only a counted run has changed it.
  if (!state.get("created", false).asBool() || TakeCounter(state, script, "unreachable_runs")) {
    WriteJson("state.json", state);
    std::cout << "Unable to connect to server" << std::endl;
    return 1;
  }
  // After a password change the hash in the state counts; until then it is the hash of the
  // script's password.
  const std::string password_sha256 =
      state.get("admin_password_sha256", Sha256Hex(script.get("password", "vrelk").asString()))
          .asString();
  if (args[0].starts_with("--new-password=")) {
    // 15 and 19 are the lengths of the two prefixes. The count of arguments and the prefix are
    // tested first, as args[1] must exist and be long enough for substr. A first argument of just
    // 15 characters means an empty password.
    if (args.size() != 3 || !args[1].starts_with("--confirm-password=") ||
        args[0].substr(15) != args[1].substr(19) || args[0].size() == 15 ||
        args[2] != "--skip_force_password_change=false") {
      std::cout << "Error: passwords do not match" << std::endl;
      return 1;
    }
    state["admin_password"] = "****";
    state["admin_password_sha256"] = Sha256Hex(args[0].substr(15));
    state["post_calls"].append("password change");
    WriteJson("state.json", state);
    std::cout << "Password changed." << std::endl;
    return 0;
  }
  // This path takes the user admin only, whatever "user" the script sets. 11 is the length of
  // "--password=".
  if (args.size() < 2 || args[0] != "--username=admin" || !args[1].starts_with("--password=") ||
      Sha256Hex(args[1].substr(11)) != password_sha256) {
    std::cout << "Error: Invalid username or password." << std::endl;
    return 1;
  }
  std::vector<std::string> words;
  Json::Value kv(Json::objectValue);
  // Splits the rest into command words and key=value pairs: "vault create name=v1" gives the words
  // vault and create and the pair name, v1. The switches starting with "--skip_" are dropped and
  // do not show in the recorded call.
  for (size_t i = 2; i < args.size(); ++i) {
    if (args[i].starts_with("--skip_")) continue;
    const size_t eq = args[i].find('=');
    if (eq == std::string::npos) {
      words.push_back(args[i]);
    } else {
      kv[args[i].substr(0, eq)] = args[i].substr(eq + 1);
    }
  }
  std::string call;
  // The recorded form is the words as given, then the pairs in the order of the JSON object, not
  // of the command line. Tests that compare whole calls depend on this.
  for (const auto& w : words) call += (call.empty() ? "" : " ") + w;
  for (const auto& k : kv.getMemberNames()) {
    // Masked by the key's name, since this text goes into state.json and into the error for an
    // unknown command. azure-storage-access-key falls under the first test.
    const bool secret = k.ends_with("access-key") ||
                        k.find("secret") != std::string::npos ||
                        k.find("password") != std::string::npos;
    call += " " + k + "=" + (secret ? "****" : kv[k].asString());
  }
  if (words == std::vector<std::string>{"vault", "create"}) {
    const std::string name = kv.get("name", "").asString();
    if (name.empty()) {
      std::cout << "Error: name is required" << std::endl;
      return 1;
    }
    // Before the first vault the member is null, for which isMember gives false.
    if (state["vaults"].isMember(name)) {
      std::cout << "Error: Vault " << name << " already exists." << std::endl;
      return 1;
    }
    state["vaults"][name] = kv.get("usage-type", "").asString();
    std::cout << "Vault " << name << " created." << std::endl;
  } else if (words == std::vector<std::string>{"sd", "update"}) {
    // A storage domain can only be put on a vault that an earlier call has created, so the order
    // of the calls is checked as well.
    if (!state["vaults"].isMember(kv.get("vault-name", "").asString())) {
      std::cout << "Error: no such vault" << std::endl;
      return 1;
    }
    std::cout << "Storage domain updated." << std::endl;
  } else if (words == std::vector<std::string>{"kms", "create-azure"}) {
    std::cout << "KMS SERVER ID : 7\nKMS TYPE : " << kv.get("vault-owner", "").asString()
              << std::endl;
  } else if (words == std::vector<std::string>{"sd", "update-hidden"} ||
             words == std::vector<std::string>{"cluster", "update-io-pref-tier"}) {
    std::cout << "Updated." << std::endl;
  } else {
    std::cout << "Error: unknown command: " << call << std::endl;
    return 1;
  }
  // Reached by accepted calls only: each refusal above returns first and so leaves no trace in the
  // state.
  state["post_calls"].append(call);
  WriteJson("state.json", state);
  return 0;
}

// Logs the call, then sends it down one of two paths by its first argument: post-creation commands
// go to PostCreation, the others through the login and argument checks to the create or the status
// query.
int main(int argc, char** argv) {
  const char* dir = std::getenv("IVRA_CLI_STATE_DIR");
  if (dir == nullptr || *dir == '\0') {
    std::cerr << "IVRA_CLI_STATE_DIR is not set" << std::endl;
    return 2;
  }
  g_dir = dir;
  std::vector<std::string> args(argv + 1, argv + argc);
  {
    // Logged before anything is checked, so calls that are refused or hang are counted too.
    std::string line = argv[0];
    for (const auto& a : args) {
      line += " ";
      std::string shown = a;
      // A match keeps the prefix and hides the value, so a test can still see that the argument
      // was given.
      for (const char* secret : {"--password=", "--new-password=", "--confirm-password=",
                                 "azure-storage-access-key=", "aws-secret-access-key="}) {
        if (a.starts_with(secret)) shown = std::string(secret) + "****";
      }
      line += shown;
    }
    Append("calls.log", line);
    Append("parent_cmdline.log", ParentCmdline());
  }
  Json::Value script = ReadJson("script.json");
  Json::Value state = ReadJson("state.json");

  // A call without arguments is not sent there, since PostCreation reads args[0] unasked; it gets
  // the usage error below.
  if (!args.empty() && !args[0].starts_with("--output=")) return PostCreation(args, script, state);
  if (args.size() < 3 || args[0] != "--output=prettyjson" || !args[1].starts_with("--username=") ||
      !args[2].starts_with("--password=")) {
    ErrorObject("Usage: ivra_cli --output=prettyjson --username=U --password=P [options] words",
                1, 1);
  }
  // The login is compared with the script alone, not with the hash that a password change leaves
  // in the state.
  if (args[1] != "--username=" + script.get("user", "admin").asString() ||
      args[2] != "--password=" + script.get("password", "vrelk").asString()) {
    ErrorObject("Invalid username or password.", 401, 1);
  }
  std::string server;
  std::vector<std::string> words;
  // The first three arguments are the output form and the login. Options may stand anywhere after
  // them; what does not start with "--" is kept as a command word, in order.
  for (size_t i = 3; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.starts_with("--server=")) {
      server = a.substr(9);
    } else if (a.starts_with("--skip_password_prompt=") ||
               a.starts_with("--skip_force_password_change=")) {
      std::string v = a.substr(a.find('=') + 1);
      if (v != "true" && v != "false") ErrorObject("Bad switch: " + a, 1, 1);
    } else if (a.starts_with("--")) {
      ErrorObject("Unknown option: " + a, 1, 1);
    } else {
      words.push_back(a);
    }
  }
  // Only its presence is checked: the one state directory answers for whatever server is named.
  if (server.empty()) ErrorObject("--server is required", 1, 1);

  if (words.size() >= 2 && words[0] == "cluster" && words[1] == "cloud-create") {
    // The used count is written before the hang, as the process will be killed there. With a
    // budget of 1 the next create goes through.
    if (TakeCounter(state, script, "hang_creates")) {
      WriteJson("state.json", state);
      Hang();
    }
    // These eleven, the two command words, the server and the two switches make up the creator's
    // 16 words.
    static const char* kRequired[] = {"name", "node-ips", "subnet-gateway", "subnet-mask",
                                      "dns-server-ips", "ntp-servers", "domain-names", "hostname",
                                      "metadata-fault-tolerance", "enable-software-encryption",
                                      "cluster-size"};
    Json::Value given(Json::objectValue);
    for (size_t i = 2; i < words.size(); ++i) {
      // Split at the first "=", so a value may itself contain one. Of a key given twice the later
      // value counts.
      size_t eq = words[i].find('=');
      if (eq == std::string::npos) ErrorObject("Bad argument: " + words[i], 1, 1);
      given[words[i].substr(0, eq)] = words[i].substr(eq + 1);
    }
    for (const char* k : kRequired) {
      // An empty value counts as missing, so a field the creator failed to fill in is refused.
      if (!given.isMember(k) || given[k].asString().empty()) {
        ErrorObject(std::string("Missing argument: ") + k, 1, 1);
      }
    }
    // Keys outside the list are refused, so that a misspelt one fails a test instead of passing
    // unnoticed.
    for (const auto& k : given.getMemberNames()) {
      bool known = k == "apps-subnet" || k == "apps-subnet-mask";
      for (const char* r : kRequired) known = known || k == r;
      if (!known) ErrorObject("Unknown argument: " + k, 1, 1);
    }
    // True when just one of the two is given.
    if (given.isMember("apps-subnet") != given.isMember("apps-subnet-mask")) {
      ErrorObject("apps-subnet and apps-subnet-mask go together", 1, 1);
    }
    std::string mft = given["metadata-fault-tolerance"].asString();
    std::string enc = given["enable-software-encryption"].asString();
    // Encryption has to be spelt out as true or false; 1 and 0 are taken for the fault tolerance
    // only.
    if ((mft != "0" && mft != "1") || (enc != "true" && enc != "false")) {
      ErrorObject("Bad value", 1, 1);
    }
    // Comes before the counters, so a create sent to an existing cluster uses up none of the
    // scripted failures.
    if (state.get("created", false).asBool()) ErrorObject("Cluster already exists.", 409, 1);
    // A port of 0 or less skips the check. The first address that does not take a connection ends
    // the run, again before a counter is touched.
    if (const int port = CheckNodesPort(script); port > 0) {
      std::stringstream ips(given["node-ips"].asString());
      for (std::string ip; std::getline(ips, ip, ',');) {
        if (!Reachable(ip, port)) ErrorObject("Node " + ip + " is not reachable.", 503, 1);
      }
    }
    if (TakeCounter(state, script, "create_failures")) {
      // Saved first, since ErrorObject ends the process; otherwise each create would be refused as
      // the first one.
      WriteJson("state.json", state);
      ErrorObject("Node is not ready yet.", 503, 1);
    }
    if (TakeCounter(state, script, "create_exit0_error")) {
      WriteJson("state.json", state);
      ErrorObject("Cluster create refused.", 7, 0);
    }
    state["created"] = true;
    state["name"] = given["name"];
    state["node_ips"] = given["node-ips"];
    // The arguments after the login: 16 without the apps pair, 18 with it.
    state["create_args"] = static_cast<int>(args.size() - 3);
    // Starts the count for sync_after at the create; status_total below goes on across it.
    state["status_queries"] = 0;
    WriteJson("state.json", state);
    // The cluster is already saved as created at this point, so the caller sees a failed run while
    // the next status query shows the cluster.
    if (script.get("create_fail_after_accept", false).asBool() &&
        !state.get("failed_after_accept", false).asBool()) {
      state["failed_after_accept"] = true;
      WriteJson("state.json", state);
      std::cout << "connection reset" << std::endl;
      return 1;
    }
    Json::Value ok;
    ok["message"] = "Cluster creation started.";
    std::cout << Pretty(ok) << std::endl;
    return 0;
  }

  if (words.size() == 2 && words[0] == "cluster" && words[1] == "status") {
    if (TakeCounter(state, script, "hang_statuses")) {
      WriteJson("state.json", state);
      Hang();
    }
    // Counts every status query that does not hang, those before the create included, and picks
    // the scripted answer by it. With a list of two, the third query has n = 2 and falls through
    // to the real record.
    int n = state.get("status_total", 0).asInt();
    state["status_total"] = n + 1;
    // A missing list reads as null, which has size 0, so no answer is scripted.
    const Json::Value& answers = script["status_script"];
    std::string answer = n < static_cast<int>(answers.size()) ? answers[n].asString() : "";
    if (answer == "error") {
      WriteJson("state.json", state);
      ErrorObject("x", 5, 1);
    }
    if (answer == "text") {
      WriteJson("state.json", state);
      std::cout << "oops not json" << std::endl;
      return 1;
    }
    if (answer == "list") {
      WriteJson("state.json", state);
      std::cout << "[\n  {\n    \"a\": 1\n  }\n]" << std::endl;
      return 0;
    }
    if (answer == "null") {
      WriteJson("state.json", state);
      std::cout << "null" << std::endl;
      return 0;
    }
    // Scripted answers come before this test, so they are given even without a cluster; "exit1" is
    // not, as it needs a record to print.
    if (!state.get("created", false).asBool()) {
      WriteJson("state.json", state);
      ErrorObject("Cluster is not created.", 2, 1);
    }
    // Counts only the queries that get a record, so the scripted errors above do not bring the
    // sync nearer.
    int q = state.get("status_queries", 0).asInt() + 1;
    state["status_queries"] = q;
    WriteJson("state.json", state);
    velantra::kavix::server::common::ClusterStatusResp status;
    status.cluster_id = 4242;
    status.incarnation_id = 7;
    status.cluster_name = state["name"].asString();
    // With sync_after at 2 the first two records are out of sync and the third is in sync; with 0
    // the first one already is.
    status.is_service_state_synced = q > script.get("sync_after", 0).asInt();
    status.ip_preference = 1;
    Json::Value st = status.ToJson().first;
    // What a newer service adds is ignored.
    st["unknownKey"] = "ignored";
    std::cout << Pretty(st) << std::endl;
    // "exit1" prints the full record and yet exits with 1, so that output and exit status
    // disagree.
    return answer == "exit1" ? 1 : 0;
  }
  // Does not return, so main ends here with exit status 1.
  ErrorObject("Unknown command", 1, 1);
}
