#ifndef OPEN_UTIL_NET_HTTP_DEFAULT_HANDLERS_H_
#define OPEN_UTIL_NET_HTTP_DEFAULT_HANDLERS_H_

#include "open_util/net/http_default_handlers_hooks.h"
#include "open_util/net/http_server.h"

namespace velantra::net {

// The built-in diagnostic pages every server shard offers. The page hooks
// (g_varz_handler, g_tracez_handler, g_metricsz_handler, g_healthz_extension)
// are inherited from HttpDefaultHandlersHooks.
class HttpServer::HttpDefaultHandlers : public HttpDefaultHandlersHooks {
 public:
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
};

}  // namespace velantra::net

#endif  // OPEN_UTIL_NET_HTTP_DEFAULT_HANDLERS_H_
