// The stand-in's SSM Run Command: SendCommand, GetCommandInvocation and
// ListCommandInvocations over a per-command status script, with the
// service's refusals.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>

#include "kavix/cloud/connectors/aws/testing/aws_stand_in.h"
#include "kavix/cloud/connectors/aws/testing/aws_stand_in_wire.h"

namespace velantra::kavix::cloud::aws::testing {

namespace stand_in = ::velantra::kavix::cloud::testing;

namespace {

// Answers Run Command requests from memory. SendCommand checks the request, settles at once the
// run of statuses the command will show, and records it for the instances named;
// GetCommandInvocation moves that run on as it is read, and ListCommandInvocations shows the last
// status read without moving it. Tests set up instances, scripts and page size beforehand, and all
// of it lives in one model guarded by mu_. RouteSsm offers a request to the parameter store before
// trying its own actions. In shell mode SendCommand runs the command lines under /bin/sh and turns
// the outcome into such a run.
constexpr char kShellDocument[] = "AWS-RunShellScript";
// Compared with std::string::size(), so it counts bytes: 100 pass, 101 are refused.
constexpr size_t kMaxCommentChars = 100;
// Applies to the list as sent, so a repeated id counts twice here although it ends up with one
// invocation, those being keyed by id.
constexpr size_t kMaxInstanceIds = 50;
// Documents it knows, with the parameters each takes (and must get).
const std::map<std::string, std::pair<std::set<std::string>, std::set<std::string>>>& Documents() {
  // Allocated once and not destroyed, so it stays valid during program exit. In each pair the
  // first set holds the accepted parameter names, the second the required ones.
  static const auto* const kDocuments =
      new std::map<std::string, std::pair<std::set<std::string>, std::set<std::string>>>{
          {kShellDocument,
           {{"commands", "workingDirectory", "executionTimeout"}, {"commands"}}},
      };
  return *kDocuments;
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs `script` under /bin/sh with `env`; the exit status (or 128 + the
// signal) and both streams.
AwsStandIn::SsmStep RunUnderShell(const std::string& script, const std::vector<std::string>& env) {
  // mkstemp writes the chosen name over the X's, so these must be writable arrays. With files
  // instead of pipes the child can write more than a pipe holds without the parent having to read
  // along.
  char out_path[] = "/tmp/aws_stand_in_ssm_out_XXXXXX";
  char err_path[] = "/tmp/aws_stand_in_ssm_err_XXXXXX";
  const int out_fd = mkstemp(out_path);
  const int err_fd = mkstemp(err_path);
  AwsStandIn::SsmStep step;
  if (out_fd < 0 || err_fd < 0) {
    step.status = "Failed";
    step.standard_error = "stand-in: no temporary file for the output";
    return step;
  }
  // The pointers lead into the strings of `env`, which must stay unchanged until execve; the null
  // pointer marks the end of the list.
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    // With /dev/null as stdin, a command that reads input gets end of file instead of waiting on
    // the terminal of the test.
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) dup2(null_fd, 0);
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    // The script sees exactly `envp` and inherits no variable of this process. execve returns only
    // on failure; _exit then ends the child without running exit handlers or flushing stdio
    // buffers copied from the parent.
    execve("/bin/sh", const_cast<char**>(argv), envp.data());
    _exit(127);
  }
  int status = 0;
  // Blocks until the shell ends, so a caller holding mu_ would stall all other requests meanwhile.
  if (pid > 0) waitpid(pid, &status, 0);
  close(out_fd);
  close(err_fd);
  // Opened anew by path, so reading starts at the first byte wherever the child's writes left the
  // shared offset.
  step.standard_output = ReadAll(out_path);
  step.standard_error = ReadAll(err_path);
  unlink(out_path);
  unlink(err_path);
  // Exit 3 gives 3, death by signal 9 gives 128 + 9 = 137, a failed fork 127. The number goes no
  // further than zero or not: all three become Failed.
  const int code = pid < 0 ? 127 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  step.status = code == 0 ? "Success" : "Failed";
  step.status_details = code == 0 ? "Success" : "Failed";
  return step;
}

}  // namespace

// State behind Run Command, reached with mu_ held. Commands sent and invocations planted by a test
// share `commands`, the id counter and the order counter, and `order` alone decides their place in
// a listing.
struct AwsStandIn::SsmModel {
  struct Invocation {
    SsmScript script;
    // Counts GetCommandInvocation calls, including those refused because of missing_reads; `next`
    // moves only on reads that were answered.
    int reads = 0;
    size_t next = 0;
    std::string status;  // the last one read ("Pending" before any)
  };
  struct Sent {
    SsmCommand command;
    std::map<std::string, Invocation> invocations;  // by instance id
    // Higher is newer. Sent commands get positive values, planted ones large negative values.
    int64_t order = 0;
  };
  std::set<std::string> instances;  // "<region>/<id>"
  // A queue: each command sent outside shell mode takes one script from the front, and
  // default_script serves once it is empty.
  std::vector<SsmScript> scripted;
  SsmScript default_script;
  std::map<std::string, Sent> commands;  // by command id
  std::vector<std::string> sent_order;   // command ids sent through SendCommand
  int64_t next_order = 0;
  int64_t next_id = 0;
  int page_size = 50;
  bool shell = false;
  std::vector<std::string> shell_env;

  std::string NewCommandId() {
    // The fixed part has 24 characters and the counter 12 hex digits, 36 in all, the length
    // GetCommandInvocation insists on. The first id ends in 000000000001.
    char buf[40];
    snprintf(buf, sizeof(buf), "c0ffee00-5e5d-4c0d-9a11-%012llx",
             static_cast<unsigned long long>(++next_id));
    return buf;
  }
};

// Call with mu_ held. The model is made on first use, so state set before the first request and
// state made by a request land in the same object.
AwsStandIn::SsmModel& AwsStandIn::SsmLocked() {
  if (!ssm_) ssm_ = std::make_shared<SsmModel>();
  return *ssm_;
}

void AwsStandIn::AddSsmInstance(const std::string& region, const std::string& instance_id) {
  std::lock_guard<std::mutex> l(mu_);
  SsmLocked().instances.insert(region + "/" + instance_id);
}

void AwsStandIn::ScriptSsmCommands(std::vector<SsmScript> scripts) {
  std::lock_guard<std::mutex> l(mu_);
  auto& m = SsmLocked();
  // Appends, so scripts from several calls are used up in the order they were given.
  for (auto& s : scripts) m.scripted.push_back(std::move(s));
}

void AwsStandIn::SetDefaultSsmScript(SsmScript script) {
  std::lock_guard<std::mutex> l(mu_);
  SsmLocked().default_script = std::move(script);
}

std::string AwsStandIn::AddSsmInvocation(const std::string& region, const std::string& instance_id,
                                         const std::string& document_name,
                                         const std::string& comment, const std::string& status) {
  std::lock_guard<std::mutex> l(mu_);
  auto& m = SsmLocked();
  SsmModel::Sent sent;
  sent.command.command_id = m.NewCommandId();
  sent.command.region = region;
  sent.command.instance_ids = {instance_id};
  sent.command.document_name = document_name;
  sent.command.comment = comment;
  SsmModel::Invocation inv;
  // No missing reads and a single step: the invocation is found at the first read and shows the
  // same status at every later one.
  inv.script.missing_reads = 0;
  inv.script.steps = {SsmStep{status, "", "", ""}};
  inv.status = status;
  sent.invocations[instance_id] = inv;
  // Earlier than anything sent: listed after it (among themselves, the
  // last added first).
  sent.order = -(int64_t{1} << 40) + (++m.next_order);
  // Copied out before the move below, which leaves the strings in `sent` unspecified.
  const std::string id = sent.command.command_id;
  m.commands[id] = std::move(sent);
  return id;
}

std::vector<AwsStandIn::SsmCommand> AwsStandIn::SsmCommands() const {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<SsmCommand> out;
  // A const method cannot call SsmLocked, which may create the model; no model means nothing was
  // sent. Planted invocations do not appear, since they are not in sent_order.
  if (!ssm_) return out;
  for (const auto& id : ssm_->sent_order) out.push_back(ssm_->commands.at(id).command);
  return out;
}

void AwsStandIn::RunSsmCommandsUnderShell(std::vector<std::string> env) {
  std::lock_guard<std::mutex> l(mu_);
  auto& m = SsmLocked();
  // From here on the shell document takes its result from a real run, and scripts queued by
  // ScriptSsmCommands stay in the queue.
  m.shell = true;
  m.shell_env = std::move(env);
}

void AwsStandIn::SetSsmPageSize(int entries) {
  std::lock_guard<std::mutex> l(mu_);
  // At least 1: a page of 0 rows would hand out a NextToken with the same offset again and again.
  SsmLocked().page_size = std::max(entries, 1);
}

AwsStandIn::Response AwsStandIn::RouteSsm(const Request& req, const Endpoint& ep,
                                          const std::string& action,
                                          const std::string& principal) {
  const std::string request_id = NewRequestId();
  const auto refuse = [&](const std::string& code, const std::string& message) {
    return wire::ErrorReply(Protocol::kJson, 400, code, message, request_id);
  };
  const auto reply = [&](const Json::Value& out) { return wire::JsonReply(out, request_id); };
  Json::Value body;
  // An empty body counts as an empty object, so such a request goes on to the checks of its
  // action.
  if (!stand_in::ParseJsonObject(req.body.empty() ? "{}" : req.body, &body)) {
    return refuse("SerializationException", "Start of structure or map found where not expected.");
  }
  // An absent field and one of another type both read as empty, so the checks below need to handle
  // only the empty case.
  const auto text = [&](const char* name) {
    return body[name].isString() ? body[name].asString() : std::string();
  };
  // A negative status means the action is not one of the parameter store's. This must run before
  // mu_ is taken here, because RouteSsmParameters locks it itself.
  if (Response r = RouteSsmParameters(body, ep, action, principal, request_id); r.status >= 0) {
    return r;
  }

  if (action == "SendCommand") {
    SsmCommand command;
    command.region = ep.region;
    command.document_name = text("DocumentName");
    command.comment = text("Comment");
    if (command.document_name.empty()) {
      return refuse("ValidationException",
                    "1 validation error detected: Value null at 'documentName' failed to satisfy "
                    "constraint: Member must not be null");
    }
    if (command.comment.size() > kMaxCommentChars) {
      return refuse("ValidationException",
                    "1 validation error detected: Value at 'comment' failed to satisfy "
                    "constraint: Member must have length less than or equal to 100");
    }
    const Json::Value& ids = body["InstanceIds"];
    if (!ids.isNull() && !ids.isArray()) {
      return refuse("SerializationException", "InstanceIds is not a list");
    }
    // An entry that is not a string keeps its place as an empty id: it counts towards the limit
    // and is looked up like the others.
    for (const auto& id : ids) command.instance_ids.push_back(id.isString() ? id.asString() : "");
    if (command.instance_ids.empty() || command.instance_ids.size() > kMaxInstanceIds) {
      return refuse("ValidationException",
                    "1 validation error detected: Value at 'instanceIds' failed to satisfy "
                    "constraint: Member must have length between 1 and 50");
    }
    const auto doc = Documents().find(command.document_name);
    if (doc == Documents().end()) {
      return refuse("InvalidDocument", "Document with name " + command.document_name +
                                           " does not exist.");
    }
    const Json::Value& params = body["Parameters"];
    if (!params.isNull() && !params.isObject()) {
      return refuse("SerializationException", "Parameters is not a map");
    }
    // A null value has no member names, so absent Parameters fall through to the check for
    // required ones and are refused there for lacking "commands".
    for (const auto& name : params.getMemberNames()) {
      if (!doc->second.first.count(name) || !params[name].isArray()) {
        return refuse("InvalidParameters", "Unknown or invalid parameter: " + name);
      }
      auto& values = command.parameters[name];
      for (const auto& v : params[name]) {
        if (!v.isString()) return refuse("InvalidParameters", "Parameter values must be strings");
        values.push_back(v.asString());
      }
    }
    for (const auto& required : doc->second.second) {
      if (!command.parameters.count(required)) {
        return refuse("InvalidParameters", "Missing required parameter: " + required);
      }
    }
    std::string script;
    std::vector<std::string> env;
    bool shell = false;
    std::string node_folder;
    {
      // Held just long enough to check the instances and copy the shell settings. It is released
      // before the script runs, and the model is fetched again under a new lock afterwards.
      std::lock_guard<std::mutex> l(mu_);
      auto& m = SsmLocked();
      // Nothing is recorded until all ids have passed, so one unknown instance refuses the whole
      // command.
      for (const auto& id : command.instance_ids) {
        // An instance of the EC2 model runs the agent while it runs. The
        // service names no instance: its message is empty.
        const std::string key = ep.region + "/" + id;
        const auto ec2 = instances_.find(key);
        // The index stays on the last step once `next` has run past it: with 3 steps and next = 5,
        // step 2 counts. The test for empty comes first because size() - 1 would wrap around.
        const bool running =
            ec2 != instances_.end() && !ec2->second.steps.empty() &&
            ec2->second.steps[std::min(ec2->second.next, ec2->second.steps.size() - 1)].state ==
                "running";
        if (!m.instances.count(key) && !running) return refuse("InvalidInstanceId", "");
      }
      shell = m.shell && command.document_name == kShellDocument;
      env = m.shell_env;
      // Laid out for the first instance only. The script runs once however many instances are
      // named, and they all share its result.
      if (shell) node_folder = NodeCliFolderLocked(ep.region, command.instance_ids.front());
    }
    if (shell) {
      // All lines form one script for one shell: "cd /tmp" and "ls" become "cd /tmp\nls\n", so the
      // directory carries over, and the last command's status counts unless the script exits
      // earlier.
      for (const auto& line : command.parameters["commands"]) script += line + "\n";
      // The node's own `aws` comes first on its PATH.
      bool has_path = false;
      for (auto& e : env) {
        if (e.starts_with("PATH=")) {
          // PATH=/usr/bin becomes PATH=<node folder>:/usr/bin; substr(5) drops "PATH=". `env` is a
          // copy, so folders of earlier commands do not pile up in the model.
          e = "PATH=" + node_folder + ":" + e.substr(5);
          has_path = true;
        }
      }
      if (!has_path) env.push_back("PATH=" + node_folder + ":/usr/bin:/bin");
    }
    SsmScript run;
    if (shell) {
      // The script has already ended here, but a poller still sees a command in progress: the
      // first read is refused as not existing, the second says InProgress, the third and later
      // ones give the result.
      run = SsmScript{1, {SsmStep{"InProgress", "", "", ""}, RunUnderShell(script, env)}};
      // The folder holds parameter values in plain text, so it goes as soon as the shell has
      // ended.
      std::filesystem::remove_all(node_folder);
    }

    std::lock_guard<std::mutex> l(mu_);
    auto& m = SsmLocked();
    SsmModel::Sent sent;
    command.command_id = m.NewCommandId();
    sent.command = command;
    // A shell result comes first, then the front of the queue, then the default. The choice is
    // made once per command, and the instances get their own copies, which advance independently.
    SsmScript chosen = m.default_script;
    if (shell) {
      chosen = run;
    } else if (!m.scripted.empty()) {
      chosen = m.scripted.front();
      m.scripted.erase(m.scripted.begin());
    }
    for (const auto& id : command.instance_ids) {
      SsmModel::Invocation inv;
      inv.script = chosen;
      inv.status = "Pending";
      sent.invocations[id] = inv;
    }
    sent.order = ++m.next_order;
    m.commands[command.command_id] = sent;
    m.sent_order.push_back(command.command_id);
    Json::Value out;
    Json::Value& c = out["Command"];
    c["CommandId"] = command.command_id;
    c["DocumentName"] = command.document_name;
    c["Comment"] = command.comment;
    c["Status"] = "Pending";
    c["InstanceIds"] = ids;
    return reply(out);
  }

  if (action == "GetCommandInvocation") {
    const std::string command_id = text("CommandId");
    const std::string instance_id = text("InstanceId");
    if (command_id.size() != 36 || instance_id.empty()) {
      return refuse("ValidationException",
                    "1 validation error detected: Value at 'commandId' failed to satisfy "
                    "constraint: Member must have length 36");
    }
    std::lock_guard<std::mutex> l(mu_);
    auto& m = SsmLocked();
    auto c = m.commands.find(command_id);
    // A command of another region gets the same refusal as an unknown id.
    if (c == m.commands.end() || c->second.command.region != ep.region) {
      return refuse("InvocationDoesNotExist", "");
    }
    auto inv = c->second.invocations.find(instance_id);
    if (inv == c->second.invocations.end()) return refuse("InvocationDoesNotExist", "");
    auto& i = inv->second;
    // The count goes up even when the read is refused: with missing_reads = 2, reads one and two
    // are refused and the third is answered.
    if (i.reads++ < i.script.missing_reads) return refuse("InvocationDoesNotExist", "");
    // With steps A and B, successive reads give A, B, B and so on, because `next` stops at the
    // size and the index at the last step.
    const SsmStep step = i.script.steps[std::min(i.next, i.script.steps.size() - 1)];
    if (i.next < i.script.steps.size()) ++i.next;
    // Kept for ListCommandInvocations, which shows Pending for a sent command until a read gets
    // this far.
    i.status = step.status;
    Json::Value out;
    out["CommandId"] = command_id;
    out["InstanceId"] = instance_id;
    out["Comment"] = c->second.command.comment;
    out["DocumentName"] = c->second.command.document_name;
    out["Status"] = step.status;
    out["StatusDetails"] = step.status_details.empty() ? step.status : step.status_details;
    out["StandardOutputContent"] = step.standard_output;
    out["StandardErrorContent"] = step.standard_error;
    // Derived from the status alone, so a script that exited with 3 reports 1; a status other than
    // Success or Failed gives -1.
    out["ResponseCode"] = step.status == "Success" ? 0 : step.status == "Failed" ? 1 : -1;
    return reply(out);
  }

  if (action == "ListCommandInvocations") {
    static const std::set<std::string> kFilterKeys = {"InvokedAfter", "InvokedBefore", "Status",
                                                      "ExecutionStage", "DocumentName"};
    const std::string command_id = text("CommandId");
    const std::string instance_id = text("InstanceId");
    std::string document_filter;
    bool has_document_filter = false;
    for (const auto& f : body["Filters"]) {
      const std::string key = f["key"].isString() ? f["key"].asString() : "";
      // A key outside the set refuses the whole request. Only DocumentName affects the rows, and
      // if it is given twice the last value holds.
      if (!kFilterKeys.count(key)) return refuse("InvalidFilterKey", "");
      if (key == "DocumentName") {
        has_document_filter = true;
        document_filter = f["value"].isString() ? f["value"].asString() : "";
      }
    }
    std::lock_guard<std::mutex> l(mu_);
    auto& m = SsmLocked();
    int page = m.page_size;
    if (body["MaxResults"].isInt()) {
      const int asked = body["MaxResults"].asInt();
      if (asked < 1 || asked > 50) {
        return refuse("ValidationException",
                      "1 validation error detected: Value at 'maxResults' failed to satisfy "
                      "constraint: Member must have value between 1 and 50");
      }
      // The smaller one wins: a page size of 2 with MaxResults 20 gives pages of 2, a page size of
      // 50 gives 20.
      page = std::min(page, asked);
    }
    // Newest first, as the service lists them.
    std::vector<std::pair<int64_t, std::pair<const SsmModel::Sent*, std::string>>> rows;
    for (const auto& [id, sent] : m.commands) {
      if (sent.command.region != ep.region) continue;
      if (!command_id.empty() && id != command_id) continue;
      if (has_document_filter && sent.command.document_name != document_filter) continue;
      for (const auto& [inst, inv] : sent.invocations) {
        if (!instance_id.empty() && inst != instance_id) continue;
        rows.push_back({sent.order, {&sent, inst}});
      }
    }
    std::sort(rows.begin(), rows.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    size_t from = 0;
    if (body["NextToken"].isString()) {
      const std::string token = body["NextToken"].asString();
      if (!token.starts_with("ssm-page-")) return refuse("InvalidNextToken", "");
      // Skips the 9 characters of "ssm-page-": "ssm-page-50" starts at row 50. A token without
      // digits gives 0, and an offset past the end gives an empty page.
      from = std::strtoul(token.c_str() + 9, nullptr, 10);
    }
    Json::Value out;
    // Set up front so that a listing without matches answers an empty array instead of null.
    out["CommandInvocations"] = Json::Value(Json::arrayValue);
    for (size_t k = from; k < rows.size() && k < from + page; ++k) {
      const auto& sent = *rows[k].second.first;
      const auto& inv = sent.invocations.at(rows[k].second.second);
      Json::Value e;
      e["CommandId"] = sent.command.command_id;
      e["InstanceId"] = rows[k].second.second;
      e["DocumentName"] = sent.command.document_name;
      e["Comment"] = sent.command.comment;
      e["Status"] = inv.status;
      e["StatusDetails"] = inv.status;
      out["CommandInvocations"].append(e);
    }
    // With 5 rows and pages of 2 the tokens carry 2 and then 4; from 4 the sum is 6, so the last
    // page has no token.
    if (from + page < rows.size()) out["NextToken"] = "ssm-page-" + std::to_string(from + page);
    return reply(out);
  }
  return refuse("UnknownOperationException", "");
}

}  // namespace velantra::kavix::cloud::aws::testing
