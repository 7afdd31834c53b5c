#include "util/utils/net/ssh_util.h"

#include <libssh/libssh.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <glog/logging.h>

#include "util/utils/clock.h"
#include "util/utils/ip_util.h"

DEFINE_int32(default_ssh_connection_timeout_secs, 5,
             "Default timeout for logging in via ssh in seconds");
DEFINE_int32(max_num_concurrent_ssh_cmds, 8,
             "Max number of concurrent SSH commands to run at a time.");
DEFINE_string(ssh_known_hosts_file, "/home/velantra/.ssh/known_hosts",
              "Known-hosts file against which node host keys are checked; an unknown or changed "
              "key refuses the login.");

namespace velantra::utils::net {
namespace {

std::atomic<int> g_active{0};
std::atomic<int> g_peak{0};

struct SessionCount {
  SessionCount() {
    int now = ++g_active;
    int peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
  }
  ~SessionCount() { --g_active; }
};

struct SessionCloser {
  ssh_session s;
  ~SessionCloser() {
    if (s) {
      if (ssh_is_connected(s)) ssh_disconnect(s);
      ssh_free(s);
    }
  }
};

struct ChannelCloser {
  ssh_channel c = nullptr;
  ~ChannelCloser() {
    if (c) {
      ssh_channel_close(c);
      ssh_channel_free(c);
    }
  }
};

std::string SshError(ssh_session s) { return ssh_get_error(s); }

int64_t RealMillis(std::chrono::seconds d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(ProcessClock().RealDuration(d))
      .count();
}

}  // namespace

std::pair<Signer, Err> PrivateKeyFile(const std::string& path) {
  ssh_key key = nullptr;
  int rc = ssh_pki_import_privkey_file(path.c_str(), nullptr, nullptr, nullptr, &key);
  if (rc != SSH_OK || key == nullptr) {
    return {nullptr, Err("cannot read or parse the private key in " + path)};
  }
  return {Signer(key, ssh_key_free), {}};
}

SshClientConfig Config(const std::string& user, const std::string& password,
                       const std::string& key_path) {
  SshClientConfig c;
  auto [key, err] = PrivateKeyFile(key_path);
  if (err) {
    LOG(INFO) << "Could not parse private key. Using username/password authentication instead. "
                 "Err: "
              << err.text();
  } else {
    c.key = key;
  }
  // An empty password is no login method.
  c.password_auth = !password.empty();
  c.password = password;
  c.user = user;
  c.known_hosts_file = FLAGS_ssh_known_hosts_file;
  return c;
}

Result ExecCommandDualIpStack(const std::string& cmd, const std::string& ip,
                              const SshClientConfig& config, int timeout_secs,
                              bool skip_ip_parsing, const std::vector<int>& ports) {
  Result r;
  std::string addr = ip;
  if (!skip_ip_parsing && !(ip.find('[') != std::string::npos && ip.find('%') != std::string::npos)) {
    addr = CanonicalizeIp(ip);
  }
  addr = PrepareIpForUrlFormatting(addr);
  const int port = ports.empty() ? 22 : ports.front();
  LOG(INFO) << "SSH destination: " << addr + ":" + std::to_string(port);
  std::string host = addr;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

  SessionCount counted;
  SessionCloser session{ssh_new()};
  if (!session.s) {
    r.err = Err("cannot create an SSH session");
    return r;
  }
  ssh_session s = session.s;
  const int64_t login_ms = RealMillis(std::chrono::seconds(FLAGS_default_ssh_connection_timeout_secs));
  long secs = static_cast<long>(login_ms / 1000);
  long usecs = static_cast<long>((login_ms % 1000) * 1000);
  int port_opt = port;
  ssh_options_set(s, SSH_OPTIONS_HOST, host.c_str());
  ssh_options_set(s, SSH_OPTIONS_PORT, &port_opt);
  ssh_options_set(s, SSH_OPTIONS_USER, config.user.c_str());
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &secs);
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT_USEC, &usecs);
  ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, config.known_hosts_file.c_str());
  ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  int no = 0;
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);

  auto login_start = std::chrono::steady_clock::now();
  if (ssh_connect(s) != SSH_OK) {
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - login_start).count();
    std::string e = SshError(s);
    r.err = Err(took + 50 >= login_ms || e.find("imeout") != std::string::npos ? "Login Timed Out."
                                                                                : e);
    return r;
  }
  ssh_known_hosts_e known = ssh_session_is_known_server(s);
  if (known != SSH_KNOWN_HOSTS_OK) {
    r.err = Err(std::string("host key verification failed for ") + addr + ": " +
                (known == SSH_KNOWN_HOSTS_CHANGED ? "the key changed"
                 : known == SSH_KNOWN_HOSTS_OTHER  ? "a key of another type is known"
                                                   : "the host is not known"));
    return r;
  }
  bool authed = false;
  if (config.key && ssh_userauth_publickey(s, nullptr, config.key.get()) == SSH_AUTH_SUCCESS) {
    authed = true;
  }
  if (!authed && config.password_auth && !config.password.empty() &&
      ssh_userauth_password(s, nullptr, config.password.c_str()) == SSH_AUTH_SUCCESS) {
    authed = true;
  }
  if (!authed) {
    r.err = Err("ssh: unable to authenticate as " + config.user + " on " + addr);
    return r;
  }
  ChannelCloser channel{ssh_channel_new(s)};
  if (!channel.c || ssh_channel_open_session(channel.c) != SSH_OK) {
    r.err = Err(ssh_get_error(s));
    return r;
  }
  LOG(INFO) << "Executing... " << cmd << " " << addr;
  if (ssh_channel_request_exec(channel.c, cmd.c_str()) != SSH_OK) {
    r.err = Err(ssh_get_error(s));
    return r;
  }
  r.CommandCompleted = true;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(RealMillis(std::chrono::seconds(timeout_secs)));
  char buf[4096];
  bool timed_out = false;
  while (!ssh_channel_is_eof(channel.c)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    bool got = false;
    for (int is_stderr : {0, 1}) {
      int n = ssh_channel_read_timeout(channel.c, buf, sizeof(buf), is_stderr,
                                       is_stderr ? 0 : static_cast<int>(std::min<int64_t>(left, 100)));
      if (n == SSH_ERROR) {
        r.err = Err(ssh_get_error(s));
        return r;
      }
      if (n > 0) {
        (is_stderr ? r.Stderr : r.Stdout).append(buf, static_cast<size_t>(n));
        got = true;
      }
    }
    (void)got;
  }
  if (timed_out) {
    // The remote command must not outlive its time-out: signal it (servers
    // refuse signals to some sessions, root's among them), then close the
    // channel, which closes its output so its next write ends it.
    ssh_channel_request_send_signal(channel.c, "KILL");
    ssh_channel_send_eof(channel.c);
    r.err = Err("Timeout " + std::to_string(timeout_secs) + " secs executing " + cmd + " on " + addr);
    return r;
  }
  // Whatever is left after the end of file.
  for (int is_stderr : {0, 1}) {
    int n;
    while ((n = ssh_channel_read_nonblocking(channel.c, buf, sizeof(buf), is_stderr)) > 0) {
      (is_stderr ? r.Stderr : r.Stdout).append(buf, static_cast<size_t>(n));
    }
  }
  int status = ssh_channel_get_exit_status(channel.c);
  if (status != 0) {
    if (!r.Stderr.empty()) LOG(WARNING) << r.Stderr;
    r.Rv = status > 0 ? status : 0;
    r.err = Err("Process exited with status " + std::to_string(status));
  }
  return r;
}

std::vector<Result> ExecuteMixedDualIpStack(const std::vector<std::string>& cmds,
                                            const std::vector<std::string>& ips,
                                            const SshClientConfig& config, int timeout_secs,
                                            bool skip_ip_parsing, const std::vector<int>& ports) {
  std::vector<Result> results(ips.size());
  if (cmds.size() != ips.size()) {
    LOG(ERROR) << "Number of commands " << cmds.size() << " and number of IPs " << ips.size()
               << " does not match.";
    return results;
  }
  const size_t workers = std::min<size_t>(ips.size(), std::max(1, FLAGS_max_num_concurrent_ssh_cmds));
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  pool.reserve(workers);
  for (size_t w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      for (size_t i; (i = next++) < ips.size();) {
        results[i] = ExecCommandDualIpStack(cmds[i], ips[i], config, timeout_secs,
                                            skip_ip_parsing, ports);
      }
    });
  }
  for (auto& t : pool) t.join();
  return results;
}

std::vector<Result> ExecuteDualIpStack(const std::string& cmd, const std::vector<std::string>& ips,
                                       const SshClientConfig& config, int timeout_secs,
                                       bool skip_ip_parsing, const std::vector<int>& ports) {
  return ExecuteMixedDualIpStack(std::vector<std::string>(ips.size(), cmd), ips, config,
                                 timeout_secs, skip_ip_parsing, ports);
}

int PeakConcurrentSessionsForTesting() { return g_peak.load(); }
void ResetPeakConcurrentSessionsForTesting() { g_peak = g_active.load(); }

}  // namespace velantra::utils::net
