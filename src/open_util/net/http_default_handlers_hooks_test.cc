#include "open_util/net/http_default_handlers.h"

#include <gtest/gtest.h>

namespace velantra::net {
namespace {

int g_calls = 0;
void CountingTracez(std::shared_ptr<HttpRpc>) { ++g_calls; }

TEST(HttpDefaultHandlersHooks, InstalledThroughTheServerName) {
  EXPECT_EQ(HttpServer::HttpDefaultHandlers::g_tracez_handler.load(), nullptr);
  g_calls = 0;
  HttpServer::HttpDefaultHandlers::g_tracez_handler = &CountingTracez;
  // The name the exporters use and the base the pages read are one datum.
  auto hook = HttpDefaultHandlersHooks::g_tracez_handler.load();
  ASSERT_NE(hook, nullptr);
  hook(nullptr);
  EXPECT_EQ(g_calls, 1);
  HttpServer::HttpDefaultHandlers::g_tracez_handler = nullptr;
}

}  // namespace
}  // namespace velantra::net
