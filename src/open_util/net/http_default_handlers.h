#ifndef OPEN_UTIL_NET_HTTP_DEFAULT_HANDLERS_H_
#define OPEN_UTIL_NET_HTTP_DEFAULT_HANDLERS_H_

#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "open_util/net/http_default_handlers_hooks.h"
#include "open_util/net/http_rpc.h"
#include "open_util/net/http_server.h"

namespace velantra::thread {
class CallbackMuter;
class ClosureRunner;
class EventDriver;
}  // namespace velantra::thread

namespace velantra::net {

// The built-in diagnostic pages every server shard offers. The page hooks
// (g_varz_handler, g_tracez_handler, g_metricsz_handler, g_healthz_extension)
// are inherited from HttpDefaultHandlersHooks.
//
// Pages that change the process (/terminatez, setting or clearing flags,
// /pprof/profile) ask for POST; they and the pages that reveal process
// internals (/flagz, /pprof/*, /threadz) answer only peers on this node
// unless --http_default_handlers_allow_remote is set, and only requests whose
// Host names this node (see --http_default_handlers_allowed_hosts).
class HttpServer::HttpDefaultHandlers : public HttpDefaultHandlersHooks {
 public:
  using Handler = std::function<void(HttpRpc::Ptr)>;
  using RegisterFunc =
      std::function<void(const std::string&, Handler, const std::string&)>;

  static constexpr const char* kDefaultHandlerURI = "*";
  static constexpr const char* kCpuProfileURI = "/pprof/profile";
  static constexpr const char* kFlagzURI = "/flagz";
  static constexpr const char* kHeapURI = "/pprof/heap";
  static constexpr const char* kGrowthURI = "/pprof/growth";
  static constexpr const char* kHeapStatsURI = "/pprof/heapstats";
  static constexpr const char* kSymbolURI = "/pprof/symbol";
  static constexpr const char* kCmdlineURI = "/pprof/cmdline";
  static constexpr const char* kThreadzURI = "/threadz";
  static constexpr const char* kTracezURI = "/tracez";
  static constexpr const char* kVarzURI = "/varz";
  static constexpr const char* kTerminatezURI = "/terminatez";
  static constexpr const char* kHealthzURI = "/healthz";
  static constexpr const char* kFaultzURI = "/faultz";
  static constexpr const char* kEventDriverzURI = "/edz";
  static constexpr const char* kConnectionzURI = "/connectionz";
  static constexpr const char* kMetriczURI = "/metrics";

  HttpDefaultHandlers(thread::CallbackMuter* muter,
                      std::shared_ptr<thread::ClosureRunner> runner);

  // Registers every built-in page through `reg`.
  void Initialize(const RegisterFunc& reg);

  void NotFoundHandler(HttpRpc::Ptr rpc);
  void FlagzHandler(HttpRpc::Ptr rpc);
  void HealthzHandler(HttpRpc::Ptr rpc);
  void InitializedzHandler(HttpRpc::Ptr rpc);
  void TerminatezHandler(HttpRpc::Ptr rpc);
  void FaultzHandler(HttpRpc::Ptr rpc);
  void VarzHandler(HttpRpc::Ptr rpc);
  void TracezHandler(HttpRpc::Ptr rpc);
  void MetriczHandler(HttpRpc::Ptr rpc);
  void ThreadzHandler(HttpRpc::Ptr rpc);
  void EventDriverzHandler(HttpRpc::Ptr rpc);
  void ConnectionzHandler(HttpRpc::Ptr rpc);
  void StartCpuProfileHandler(HttpRpc::Ptr rpc);
  void HeapHandler(HttpRpc::Ptr rpc);
  void GrowthHandler(HttpRpc::Ptr rpc);
  void HeapStatsHandler(HttpRpc::Ptr rpc);
  void SymbolHandler(HttpRpc::Ptr rpc);
  void CmdlineHandler(HttpRpc::Ptr rpc);
  void FinishCpuProfileHandler(HttpRpc::Ptr rpc, const std::string& file,
                               std::shared_ptr<void> guard);

  // Arms the dumps of /threadz and /edz on a fatal error, as the flags ask.
  static void InstallCommonFailureFunctors();
  // Runs a page handler without a client and writes its page to
  // <TEST_OUTPUT_DIR or log_dir>/<program>.<page>.<pid>.html.
  static void DumpHandlerHtml(const std::string& handler_uri, const Handler& handler);

  // Leaves the worker threads of `ed` out of /threadz while
  // --threadz_enable_blacklist is set.
  static void ExcludeFromThreadz(thread::EventDriver* ed);

  static void SendFlagzResponse(const HttpRpc::Ptr& rpc, std::ostringstream* page,
                                const bool* json);

  // True when a flag's value must not be shown (passwords, keys, tokens).
  static bool IsSecretFlag(const std::string& name);

  // Command-line arguments with the values of secret flags hidden, in both
  // the "--name=value" and the "--name value" form.
  static std::vector<std::string> RedactCmdline(const std::vector<std::string>& args);

 private:
  // Answers 403 and returns false when the peer is not on this node.
  bool AllowPeer(const HttpRpc::Ptr& rpc);
  // Answers 405 and returns false unless the request is a POST.
  bool RequirePost(const HttpRpc::Ptr& rpc);

  thread::CallbackMuter* const muter_;
  std::shared_ptr<thread::ClosureRunner> runner_;
};

}  // namespace velantra::net

#endif  // OPEN_UTIL_NET_HTTP_DEFAULT_HANDLERS_H_
