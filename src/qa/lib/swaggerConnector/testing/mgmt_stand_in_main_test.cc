// The program: it tells where it serves, takes its fault script, token file
// and request log, refuses bad settings with a one-line error, and ends on
// SIGTERM.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kavix/cloud/connectors/testing/stand_in_server.h"

namespace velantra::qa::swagger::testing {
namespace {

// Runs the built program as a child process and checks it from outside, through its output, exit
// status, request log and HTTPS port. Start forks it with stdout and stderr on one pipe, ReadUntil
// collects what it prints, Settings turns the name=value lines into a map, and Get uses that map
// to send a request with libcurl. Wait must come last for a Program, because it reaps the child
// and closes the pipe that ReadUntil reads.
struct Program {
  pid_t pid = -1;
  int out = -1;  // stdout and stderr
};

Program Start(const std::vector<std::string>& args) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  // Everything the child needs is made before the fork.
  std::string path = MGMT_STAND_IN;
  std::vector<std::string> copy = args;
  // argv points into `path` and `copy`, so neither may be changed or go out of scope before execv.
  // The null pointer added last is how execv finds the end of the list.
  std::vector<char*> argv = {path.data()};
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  Program p;
  p.pid = fork();
  if (p.pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    execv(path.c_str(), argv.data());
    // Reached only when execv fails. _exit leaves out the exit handlers and buffered output copied
    // from the parent, and Wait then returns 127, which neither test accepts.
    _exit(127);
  }
  // The parent has to give up its write end, or read would never see the end of output after the
  // child exits.
  close(fds[1]);
  p.out = fds[0];
  return p;
}

// Output until `until` shows up, the program closes its output, or 30 s pass.
std::string ReadUntil(const Program& p, const std::string& until) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (text.find(until) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{p.out, POLLIN, 0};
    // The short poll lets the deadline be checked while the program prints nothing.
    if (poll(&pfd, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(p.out, buf, sizeof(buf));
    if (n <= 0) break;
    text.append(buf, n);
  }
  return text;
}

// The exit status, waiting at most 30 s (then killed: -1).
int Wait(const Program& p) {
  for (int i = 0; i < 3000; ++i) {
    int status = 0;
    if (waitpid(p.pid, &status, WNOHANG) == p.pid) {
      close(p.out);
      // A death by signal is told apart from an exit: an unhandled SIGTERM would give 128 + 15 =
      // 143, not 0.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    usleep(10000);
  }
  kill(p.pid, SIGKILL);
  waitpid(p.pid, nullptr, 0);
  close(p.out);
  return -1;
}

std::map<std::string, std::string> Settings(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Only the first '=' splits, so a value may contain more of them. Log lines without one are
    // dropped.
    const size_t eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

size_t Ignore(char*, size_t size, size_t n, void*) { return size * n; }

long Get(const std::map<std::string, std::string>& s, const std::string& path,
         const std::string& token) {
  CURL* curl = curl_easy_init();
  const std::string url = s.at("base_url") + path;
  // The URL has no port, which means 443. This entry leads that connection to the printed port,
  // while the certificate is still checked against localhost.
  const std::string to = "localhost:443:127.0.0.1:" + s.at("port");
  curl_slist* connect_to = curl_slist_append(nullptr, to.c_str());
  curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  const std::string auth = "Authorization: Bearer " + token;
  headers = curl_slist_append(headers, auth.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect_to);
  curl_easy_setopt(curl, CURLOPT_CAINFO, s.at("ca_file").c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Ignore);
  // Stays 0 when the transfer fails, so a failed connection cannot pass for an HTTP status.
  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_slist_free_all(connect_to);
  curl_easy_cleanup(curl);
  return status;
}

class MgmtStandInProgramTest : public ::testing::Test {
 protected:
  MgmtStandInProgramTest() : dir_(kavix::cloud::testing::MakeTempDir("mgmt_program")) {}
  ~MgmtStandInProgramTest() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + "/" + name) << text;
    return dir_ + "/" + name;
  }
  std::string dir_;
};

TEST_F(MgmtStandInProgramTest, ServesWithItsSettingsUntilTerminated) {
  // With count=1 the first GetRoles request uses up the fault: it gets 503 and the next one 200.
  const std::string faults = Write("faults", "action=GetRoles status=503 count=1\n");
  const std::string token = Write("token", "tok-77aa\n");
  const std::string log = dir_ + "/requests.log";
  Program p = Start({"--mgmt_stand_in_dir=" + dir_, "--mgmt_stand_in_fault_script=" + faults,
                     "--mgmt_stand_in_bearer_token_file=" + token,
                     "--mgmt_stand_in_request_log=" + log, "--logtostderr"});
  // Reading stops at base_url=, so port, ca_file and connect_to have to be printed before it.
  const auto s = Settings(ReadUntil(p, "base_url="));
  ASSERT_TRUE(s.count("port") && s.count("ca_file") && s.count("base_url"));
  EXPECT_EQ(s.at("ca_file"), dir_ + "/ca.pem");
  EXPECT_EQ(s.at("base_url"), "https://localhost/ivraservices/api/v1");
  EXPECT_NE(s.at("connect_to").find("localhost:443:127.0.0.1:" + s.at("port")), std::string::npos);
  // The base_url line may not be whole yet: the next request is the check.
  EXPECT_EQ(Get(s, "/public/roles", "tok-77aa"), 503);
  EXPECT_EQ(Get(s, "/public/roles", "tok-77aa"), 200);
  EXPECT_EQ(Get(s, "/public/roles", "other"), 401);
  kill(p.pid, SIGTERM);
  EXPECT_EQ(Wait(p), 0);
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("GetRoles"), std::string::npos);
  EXPECT_EQ(text.str().find("tok-77aa"), std::string::npos);
}

TEST_F(MgmtStandInProgramTest, RefusesBadSettingsWithOneLine) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"--mgmt_stand_in_fault_script=" + Write("bad", "status=x\n")}, "bad number"},
      {{"--mgmt_stand_in_fault_script=" + dir_ + "/missing"}, "cannot read"},
      {{"--mgmt_stand_in_bearer_token_file=" + Write("empty", "\n")}, "cannot read a token"},
      {{"--mgmt_stand_in_base_path=ivra"}, "must start with"},
      {{"--mgmt_stand_in_hosts=,"}, "no host name"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--mgmt_stand_in_dir=" + dir_);
    Program p = Start(args);
    const std::string out = ReadUntil(p, "\n");
    EXPECT_EQ(Wait(p), 1) << c.error;
    EXPECT_NE(out.find(c.error), std::string::npos) << out;
    // No port may be announced by a program that refuses its settings.
    EXPECT_EQ(out.find("port="), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace velantra::qa::swagger::testing
