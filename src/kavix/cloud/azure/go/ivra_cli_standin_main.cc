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
//   calls.log    one line per call, the password masked
//   parent_cmdline.log  the calling process's command line, per call
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>

namespace {

std::string g_dir;

Json::Value ReadJson(const std::string& name) {
  std::ifstream in(g_dir + "/" + name);
  Json::Value v(Json::objectValue);
  if (!in) return v;
  Json::CharReaderBuilder b;
  std::string errs;
  if (!Json::parseFromStream(b, in, &v, &errs)) v = Json::Value(Json::objectValue);
  return v;
}

void WriteJson(const std::string& name, const Json::Value& v) {
  std::string tmp = g_dir + "/" + name + ".tmp";
  {
    std::ofstream out(tmp);
    out << Json::StyledWriter().write(v);
  }
  std::rename(tmp.c_str(), (g_dir + "/" + name).c_str());
}

void Append(const std::string& name, const std::string& line) {
  std::ofstream out(g_dir + "/" + name, std::ios::app);
  out << line << "\n";
}

std::string Pretty(const Json::Value& v) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "  ";
  return Json::writeString(b, v);
}

[[noreturn]] void ErrorObject(const std::string& message, int code, int status) {
  Json::Value e;
  e["message"] = message;
  e["errorCode"] = code;
  std::cout << Pretty(e) << std::endl;
  std::exit(status);
}

[[noreturn]] void Hang() {
  while (true) pause();
}

std::string ParentCmdline() {
  std::ifstream in("/proc/" + std::to_string(getppid()) + "/cmdline");
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (auto& c : s) {
    if (c == '\0') c = ' ';
  }
  return s;
}

bool TakeCounter(Json::Value& state, const Json::Value& script, const char* key) {
  int budget = script.get(key, 0).asInt();
  int used = state.get(std::string(key) + "_used", 0).asInt();
  if (used >= budget) return false;
  state[std::string(key) + "_used"] = used + 1;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* dir = std::getenv("IVRA_CLI_STATE_DIR");
  if (dir == nullptr || *dir == '\0') {
    std::cerr << "IVRA_CLI_STATE_DIR is not set" << std::endl;
    return 2;
  }
  g_dir = dir;
  std::vector<std::string> args(argv + 1, argv + argc);
  {
    std::string line = argv[0];
    for (const auto& a : args) {
      line += " ";
      line += a.starts_with("--password=") ? "--password=****" : a;
    }
    Append("calls.log", line);
    Append("parent_cmdline.log", ParentCmdline());
  }
  Json::Value script = ReadJson("script.json");
  Json::Value state = ReadJson("state.json");

  if (args.size() < 3 || args[0] != "--output=prettyjson" || !args[1].starts_with("--username=") ||
      !args[2].starts_with("--password=")) {
    ErrorObject("Usage: ivra_cli --output=prettyjson --username=U --password=P [options] words",
                1, 1);
  }
  if (args[1] != "--username=" + script.get("user", "admin").asString() ||
      args[2] != "--password=" + script.get("password", "vrelk").asString()) {
    ErrorObject("Invalid username or password.", 401, 1);
  }
  std::string server;
  std::vector<std::string> words;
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
  if (server.empty()) ErrorObject("--server is required", 1, 1);

  if (words.size() >= 2 && words[0] == "cluster" && words[1] == "cloud-create") {
    if (TakeCounter(state, script, "hang_creates")) {
      WriteJson("state.json", state);
      Hang();
    }
    static const char* kRequired[] = {"name", "node-ips", "subnet-gateway", "subnet-mask",
                                      "dns-server-ips", "ntp-servers", "domain-names", "hostname",
                                      "metadata-fault-tolerance", "enable-software-encryption",
                                      "cluster-size"};
    Json::Value given(Json::objectValue);
    for (size_t i = 2; i < words.size(); ++i) {
      size_t eq = words[i].find('=');
      if (eq == std::string::npos) ErrorObject("Bad argument: " + words[i], 1, 1);
      given[words[i].substr(0, eq)] = words[i].substr(eq + 1);
    }
    for (const char* k : kRequired) {
      if (!given.isMember(k) || given[k].asString().empty()) {
        ErrorObject(std::string("Missing argument: ") + k, 1, 1);
      }
    }
    for (const auto& k : given.getMemberNames()) {
      bool known = k == "apps-subnet" || k == "apps-subnet-mask";
      for (const char* r : kRequired) known = known || k == r;
      if (!known) ErrorObject("Unknown argument: " + k, 1, 1);
    }
    if (given.isMember("apps-subnet") != given.isMember("apps-subnet-mask")) {
      ErrorObject("apps-subnet and apps-subnet-mask go together", 1, 1);
    }
    std::string mft = given["metadata-fault-tolerance"].asString();
    std::string enc = given["enable-software-encryption"].asString();
    if ((mft != "0" && mft != "1") || (enc != "true" && enc != "false")) {
      ErrorObject("Bad value", 1, 1);
    }
    if (state.get("created", false).asBool()) ErrorObject("Cluster already exists.", 409, 1);
    if (TakeCounter(state, script, "create_failures")) {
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
    state["create_args"] = static_cast<int>(args.size() - 3);
    state["status_queries"] = 0;
    WriteJson("state.json", state);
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
    int n = state.get("status_total", 0).asInt();
    state["status_total"] = n + 1;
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
    if (!state.get("created", false).asBool()) {
      WriteJson("state.json", state);
      ErrorObject("Cluster is not created.", 2, 1);
    }
    int q = state.get("status_queries", 0).asInt() + 1;
    state["status_queries"] = q;
    WriteJson("state.json", state);
    Json::Value st;
    st["clusterId"] = Json::Int64(4242);
    st["incarnationId"] = Json::Int64(7);
    st["clusterName"] = state["name"];
    st["nodeStatus"] = Json::Value(Json::arrayValue);
    st["message"] = "";
    st["unknownKey"] = "ignored";
    st["isServiceStateSynced"] = q > script.get("sync_after", 0).asInt();
    std::cout << Pretty(st) << std::endl;
    return answer == "exit1" ? 1 : 0;
  }
  ErrorObject("Unknown command", 1, 1);
}
