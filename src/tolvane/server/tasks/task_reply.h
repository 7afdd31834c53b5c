// Small helpers of the tasks: the session info of a request and the
// application error of a reply.
#pragma once

#include <string>
#include <utility>

#include "open_util/net/protorpc.h"
#include "tolvane/base/error.pb.h"
#include "tolvane/server/stub/tolvane.pb.h"

namespace velantra::tolvane::server {

// The request's session info, or the message's default instance.
template <typename Arg>
const stub::SessionInfo* SessionInfoOf(const Arg& arg) {
  return arg.has_session_info() ? &arg.session_info() : &stub::SessionInfo::default_instance();
}

// with_result: the result message travels with the error.
inline void SetReplyError(net::ProtoRpc* rpc, ErrorProto::Type type, std::string detail,
                          bool with_result) {
  auto* response = rpc->mutable_response();
  response->SetAppError(type);
  response->SetErrorDetail(std::move(detail));
  response->set_result_with_app_error(with_result);
}

}  // namespace velantra::tolvane::server
