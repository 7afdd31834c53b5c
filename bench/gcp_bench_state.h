#pragma once

// What the GCP benchmarks share: the stand-in with a connector context on
// one runner (waits scaled to a thousandth), a login to it, and the curl
// options that reach the same stand-in with the same token.

#include <memory>
#include <string>

#include <glog/logging.h>

#include "kavix/cloud/connectors/gcp/ops/login_op.h"
#include "kavix/cloud/connectors/gcp/testing/gcp_test_env.h"

namespace velantra::kavix::cloud::gcp::bench_gcp {

struct State {
  std::unique_ptr<testing::GcpTestEnv> env;
  std::shared_ptr<GcpConnectorContext> context;
  std::shared_ptr<thread::ClosureRunner> runner;
};

inline std::shared_ptr<State> NewState() {
  FLAGS_minloglevel = 2;
  auto state = std::make_shared<State>();
  state->env = std::make_unique<testing::GcpTestEnv>(0.001);
  state->runner = state->env->NewRunner();
  state->context = state->env->NewContext(state->runner);
  return state;
}

// Until the context holds a token the stand-in issued.
inline void LogIn(const std::shared_ptr<State>& state) {
  testing::Waiter<bool> logged_in;
  auto login = std::make_shared<LoginOp>(state->env->NewOpContext(state->runner), state->context);
  state->runner->Add([&, login] { login->Start([&] { logged_in.Set(true); }, true, login); });
  bool ok = false;
  logged_in.Wait(&ok);
}

// Lines of a curl config file: quiet, the stand-in's CA, the token, and the
// service's host sent to the stand-in.
inline std::string CurlCommonConfig(const std::shared_ptr<State>& state) {
  auto& stand_in = state->env->stand_in();
  return "silent\nno-progress-meter\ncacert = \"" + stand_in.ca_file() +
         "\"\nheader = \"Authorization: Bearer " + state->context->access_token() +
         "\"\nconnect-to = \"compute.googleapis.com:443:127.0.0.1:" +
         std::to_string(stand_in.port()) + "\"\n";
}

}  // namespace velantra::kavix::cloud::gcp::bench_gcp
