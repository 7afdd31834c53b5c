#include "kavix/cloud/connectors/connector_context.h"

#include <glog/logging.h>
#include <json/json.h>

#include <thread>

#include "open_util/thread/thread_id.h"
#include "util/base/json_util.h"

namespace velantra::kavix::cloud {

const char kOperations[] = "operations";
const char kSelflink[] = "selfLink";

std::string FetchResponseStr(const std::shared_ptr<const util::net::CurlHttpRpc>& rpc) {
  CHECK(rpc);
  const auto& response = rpc->response();
  if (response && response->body_zcbuf()) return response->body_zcbuf()->ToString();
  LOG(WARNING) << "Empty response inside RPC.";
  return std::string();
}

std::string FetchOperationIdStr(const std::shared_ptr<const util::net::CurlHttpRpc>& rpc) {
  CHECK(rpc);
  const std::string body = FetchResponseStr(rpc);
  Json::Value root;
  if (!JsonUtil::ConvertStringToJSON(body, &root)) return std::string();
  const Json::Value link = root.isObject() ? root[kSelflink] : Json::Value();
  std::string text = JsonUtil::ToCompactString(link);
  std::erase(text, '"');
  VLOG(2) << "selfLink: " << text;
  const size_t pos = text.find(kOperations);
  if (pos == std::string::npos) {
    VLOG(2) << "Operation ID not found.";
    return std::string();
  }
  const size_t start = pos + sizeof(kOperations) - 1 + 1;
  std::string id = start < text.size() ? text.substr(start) : std::string();
  VLOG(2) << "Operation ID: " << id;
  return id;
}

void ReleaseOwnEventDriver(std::shared_ptr<thread::EventDriver> driver) {
  if (!driver || !driver->IsWorkerThread(thread::ThreadId::Self())) return;
  std::thread([held = std::move(driver)]() mutable { held.reset(); }).detach();
}

}  // namespace velantra::kavix::cloud
