// A small command-line client of the coordination service:
//   tolvane_cli [--tolvane_endpt=host:port] get KEY
//   tolvane_cli put KEY VALUE [EXPECTED_VERSION]    (default -1: create)
//   tolvane_cli put-file KEY PATH [EXPECTED_VERSION] (the file's bytes as the value)
//   tolvane_cli delete KEY EXPECTED_VERSION
//   tolvane_cli watch KEY [COUNT]                    (prints COUNT changes)
//   tolvane_cli incr KEY [STEP]
//   tolvane_cli lock NAME [CONSTITUENT_ID]           (waits for the grant)
//   tolvane_cli unlock NAME                          (releases on exit)
// Exits 0, or 1 and prints the error name.
#include <gflags/gflags.h>
#include <glog/logging.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "tolvane/client/client_interface.h"

DEFINE_int32(tolvane_cli_timeout_secs, 30, "How long a command waits for its answer.");

namespace velantra::tolvane::client {
namespace {

// One answer, set from the callback thread.
class Waiter {
 public:
  void Done(int code) {
    std::lock_guard<std::mutex> l(mu_);
    code_ = code;
    done_ = true;
    cv_.notify_all();
  }
  int Wait() {
    std::unique_lock<std::mutex> l(mu_);
    if (!cv_.wait_for(l, std::chrono::seconds(FLAGS_tolvane_cli_timeout_secs), [this] { return done_; })) {
      std::cerr << "kTimeout" << std::endl;
      return 1;
    }
    return code_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  int code_ = 0;
};

int Fail(ErrorProto_Type e) {
  std::cerr << Error::ToString(e) << std::endl;
  return 1;
}

bool ParseInt(const std::string& s, int64_t* out) {
  char* end = nullptr;
  errno = 0;
  *out = strtoll(s.c_str(), &end, 10);
  return !s.empty() && *end == '\0' && errno == 0;
}

int Usage() {
  std::cerr << "usage: tolvane_cli get|put|put-file|delete|watch|incr|lock|unlock ARGS" << std::endl;
  return 2;
}

ClientInterface::Value Buffer(const std::string& s) {
  auto b = std::make_shared<ZeroCopyBuffer>(0);
  b->Append(s);
  return b;
}

std::string Text(const ClientInterface::Value& v) { return v ? v->MakeAccessor()->FetchString(-1) : std::string(); }

int Run(const std::vector<std::string>& args) {
  if (args.size() < 2) return Usage();
  const std::string& cmd = args[0];
  const std::string& key = args[1];
  int64_t n = 0;
  static const char* kCommands[] = {"get", "put", "put-file", "delete", "watch", "incr", "lock", "unlock"};
  if (std::find(std::begin(kCommands), std::end(kCommands), cmd) == std::end(kCommands)) return Usage();
  // As CreateTolvaneClient, but a session that cannot be set up is an
  // error exit, not a crash.
  ClientInterface::Params params = ClientInterface::GetParamsForEndpoint(std::string());
  Waiter session;
  params.session_established_cb = [&](int64_t) { session.Done(0); };
  params.session_establishment_error_cb = [] {
    std::cerr << Error::ToString(Error::kTimeout) << std::endl;
    _exit(1);
  };
  auto client = ClientInterface::CreatePtr(params);
  if (session.Wait() != 0) return 1;
  Waiter w;
  if (cmd == "get") {
    client->LookupKey(key, [&](ErrorProto_Type e, ClientInterface::Value v, int64_t version) {
      if (e != Error::kNoError) {
        w.Done(Fail(e));
        return;
      }
      std::cout << Text(v) << "\n" << "version " << version << std::endl;
      w.Done(0);
    });
  } else if (cmd == "put") {
    int64_t expected = -1;
    if (args.size() < 3 || (args.size() > 3 && !ParseInt(args[3], &expected))) return Usage();
    client->UpdateKey(key, Buffer(args[2]), expected, [&](ErrorProto_Type e) { w.Done(e ? Fail(e) : 0); },
                      ClientInterface::kPlainCAS);
  } else if (cmd == "put-file") {
    int64_t expected = -1;
    if (args.size() < 3 || (args.size() > 3 && !ParseInt(args[3], &expected))) return Usage();
    std::ifstream in(args[2], std::ios::binary);
    if (!in) {
      std::cerr << "cannot read " << args[2] << std::endl;
      return 1;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    client->UpdateKey(key, Buffer(bytes), expected, [&](ErrorProto_Type e) { w.Done(e ? Fail(e) : 0); },
                      ClientInterface::kPlainCAS);
  } else if (cmd == "delete") {
    if (args.size() < 3 || !ParseInt(args[2], &n)) return Usage();
    client->DeleteKey(key, n, [&](ErrorProto_Type e) { w.Done(e ? Fail(e) : 0); });
  } else if (cmd == "watch") {
    int64_t count = 1;
    if (args.size() > 2 && (!ParseInt(args[2], &count) || count < 1)) return Usage();
    auto left = std::make_shared<int64_t>(count);
    client->WatchKey(
        key, -1,
        [&, left](ClientInterface::Value v, int64_t version) {
          std::cout << version << " " << (v ? Text(v) : "(none)") << std::endl;
          if (--*left == 0) w.Done(0);
        },
        true);
  } else if (cmd == "incr") {
    int64_t step = 1;
    if (args.size() > 2 && !ParseInt(args[2], &step)) return Usage();
    client->AtomicIncrement(key, step, [&](ErrorProto_Type e, int64_t v) {
      if (e != Error::kNoError) {
        w.Done(Fail(e));
        return;
      }
      std::cout << v << std::endl;
      w.Done(0);
    });
  } else if (cmd == "lock" || cmd == "unlock") {
    int64_t constituent = 0;
    if (args.size() > 2 && (!ParseInt(args[2], &constituent) || constituent < 0)) return Usage();
    const bool release = cmd == "unlock";
    auto id = std::make_shared<int64_t>(-1);
    *id = client->AcquireLock(
        constituent, true, key, false,
        [&, release, id](int64_t, int64_t sequencer) {
          std::cout << "locked, sequencer " << sequencer << std::endl;
          // A lock lives with the session: unlock takes and gives it back.
          if (release) client->ReleaseLock(*id);
          w.Done(0);
        },
        [](int64_t) {}, nullptr, false, ClientInterface::LockPriorityParam());
    if (*id < 0) return Fail(Error::kCriticalError);
  } else {
    return Usage();
  }
  return w.Wait();
}

}  // namespace
}  // namespace velantra::tolvane::client

int main(int argc, char** argv) {
  gflags::ParseCommandLineFlags(&argc, &argv, true);
  FLAGS_logtostderr = true;
  FLAGS_minloglevel = 2;
  google::InitGoogleLogging(argv[0]);
  std::vector<std::string> args(argv + 1, argv + argc);
  const int code = velantra::tolvane::client::Run(args);
  std::cout.flush();
  // The client's threads need not be wound down for a one-shot command.
  _exit(code == 2 ? 1 : code);
}
