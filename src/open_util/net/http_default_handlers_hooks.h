#ifndef OPEN_UTIL_NET_HTTP_DEFAULT_HANDLERS_HOOKS_H_
#define OPEN_UTIL_NET_HTTP_DEFAULT_HANDLERS_HOOKS_H_

// Process-wide hooks through which other components supply the content of
// the /varz, /tracez and /metrics pages (and an optional extra liveness check
// for /healthz). Each owner installs its hook once; while a hook is null its
// page answers with a built-in fallback. This header is deliberately light so
// that the exporters can install themselves without pulling in the server.

#include <atomic>
#include <functional>
#include <memory>

namespace velantra::thread {
class ClosureRunner;
}  // namespace velantra::thread

namespace velantra::net {

class HttpRpc;

struct HttpDefaultHandlersHooks {
  using HealthzExtension = void (*)();
  using MetricszHandler = void (*)(std::shared_ptr<HttpRpc> rpc);
  using VarzHandler = void (*)(std::shared_ptr<HttpRpc> rpc,
                               std::shared_ptr<thread::ClosureRunner> runner);
  using TracezHandler = void (*)(std::shared_ptr<HttpRpc> rpc);
  // Installs a functor that the failure handler runs on a fatal error; the
  // first functor of a name is kept.
  using FailureFunctorInstaller = void (*)(const char* name,
                                           std::function<void()> functor);

  // Hooks are atomics so that installing one races with no page read.
  // Install with plain assignment (`g_varz_handler = &MyVarz;`), call with
  // `if (auto h = g_varz_handler.load()) h(rpc, runner);`.
  static inline std::atomic<HealthzExtension> g_healthz_extension{nullptr};
  static inline std::atomic<MetricszHandler> g_metricsz_handler{nullptr};
  static inline std::atomic<VarzHandler> g_varz_handler{nullptr};
  static inline std::atomic<TracezHandler> g_tracez_handler{nullptr};
  // Set by the program framework so that the thread and event-driver pages
  // are dumped on a fatal error.
  static inline std::atomic<FailureFunctorInstaller> g_failure_functor_installer{nullptr};
};

}  // namespace velantra::net

#endif  // OPEN_UTIL_NET_HTTP_DEFAULT_HANDLERS_HOOKS_H_
