#pragma once

// nimbrel run as a process against the Azure stand-in, for the tool's
// tests.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kavix/cloud/connectors/azure/azure_connector.h"
#include "kavix/cloud/connectors/azure/testing/azure_stand_in.h"

namespace velantra::kavix::cloud::azure {

// The status stays -1 until Run() fills it in; both texts are held complete, as they are read
// after the program has ended.
struct RunResult {
  int status = -1;  // exit status; 128 + signal when killed
  std::string err;
  std::string out;
};

class NimbrelTest : public ::testing::Test {
 protected:
  std::vector<std::string> Login() const {
    const auto& o = stand_in_.options();
    return {"-curl_http_default_ssl_ca_cert_file=" + stand_in_.ca_file(),
            "-curl_http_default_connect_to=" + stand_in_.ConnectToList(),
            "-customer_azure_subscription_id=" + o.subscription_id,
            "-customer_azure_application_id=" + o.client_id,
            "-customer_azure_application_key=" + o.client_secret,
            "-customer_azure_tenant_id=" + o.tenant_id,
            "-velantra_cloud_azure_domain_name=example.test",
            "-kavix_azure_connector_wait_scale=0.001"};
  }

  // `env`: "NAME=value" words put before the program.
  RunResult Run(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
    // Both files are removed once read, so one process can use the same names for run after run,
    // one at a time.
    const std::string err_file =
        ::testing::TempDir() + "nimbrel_err." + std::to_string(getpid()) + ".txt";
    const std::string out_file =
        ::testing::TempDir() + "nimbrel_out." + std::to_string(getpid()) + ".txt";
    std::string cmd = "env";
    // Every word is put in single quotes for the shell, so blanks and most special characters pass
    // unchanged, but a word must not hold a single quote itself.
    for (const auto& e : env) cmd += " '" + e + "'";
    // timeout ends a run that hangs after 60 seconds, and the status is then 124.
    cmd += " timeout 60 '" NIMBREL_BIN "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    // Input from /dev/null gives a program that asks for something an end of file at once.
    cmd += " >'" + out_file + "' 2>'" + err_file + "' </dev/null";
    const int raw = std::system(cmd.c_str());
    RunResult r;
    // A signal is reported the way shells do: SIGTERM, 15, becomes 143.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    std::ifstream in(err_file);
    std::stringstream ss;
    ss << in.rdbuf();
    r.err = ss.str();
    std::remove(err_file.c_str());
    std::ifstream out(out_file);
    std::stringstream os;
    os << out.rdbuf();
    r.out = os.str();
    std::remove(out_file.c_str());
    return r;
  }

  static std::string LastLine(const std::string& text) {
    std::string t = text;
    while (!t.empty() && t.back() == '\n') t.pop_back();
    // Without a newline rfind gives npos, and npos + 1 wraps to 0, so the whole text is returned.
    // "a\nb\n\n" gives "b".
    return t.substr(t.rfind('\n') + 1);
  }

  // A resource group as this tool creates them: with its provider tag.
  void PutTaggedGroup(const std::string& name) {
    // The name is pasted into the JSON as it is, so it must hold nothing that needs escaping.
    stand_in_.PutNetworkResource("/resourceGroups/" + name,
                                 "{\"name\":\"" + name + "\",\"tags\":{\"provider\":\"" +
                                     AzureConnector::ProviderGuid() + "\"}}");
  }

  bool LoggedIn() {
    // A token request is recognised by "oauth2" in its target; no such request in the log means
    // the program stopped before logging in.
    for (const auto& r : stand_in_.Log()) {
      if (r.target.find("oauth2") != std::string::npos) return true;
    }
    return false;
  }

  // googletest builds a fresh fixture for each test, so groups, faults and the request log start
  // anew each time.
  testing::AzureStandIn stand_in_;
};

}  // namespace velantra::kavix::cloud::azure
