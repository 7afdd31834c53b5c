#ifndef OPEN_UTIL_NET_HTTP_SERVER_H_
#define OPEN_UTIL_NET_HTTP_SERVER_H_

namespace velantra::net {

// Embedded HTTP/1.1 server with a per-path handler registry and the built-in
// diagnostic pages (see http_default_handlers.h).
class HttpServer {
 public:
  class HttpDefaultHandlers;
};

}  // namespace velantra::net

#endif  // OPEN_UTIL_NET_HTTP_SERVER_H_
