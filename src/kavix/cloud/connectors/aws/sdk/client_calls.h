#pragma once

// What the action sources of the client layer share: the error of an
// unreadable reply, one query action sent and read, and its Async form.

#include <string>

#include "kavix/cloud/connectors/aws/sdk/aws_client.h"
#include "kavix/cloud/connectors/aws/sdk/wire_codec.h"

namespace Aws::Client {

// The error of a 2xx reply whose body is not what the action answers.
inline AWSError MalformedReply(const std::string& action, const std::string& why) {
  return AWSError(CoreErrors::UNKNOWN, "MalformedReply", action + " reply unreadable: " + why,
                  false);
}

// Sends `params` and reads the reply body with `parse`.
template <typename Result, typename Parse>
Outcome<Result> QueryCall(const AWSClient& client, const Query::QueryParams& params,
                          const Parse& parse) {
  const auto reply = client.MakeQueryRequest(params.FormBody());
  if (!reply.IsSuccess()) return reply.GetError();
  Result result;
  std::string why;
  if (!parse(reply.GetResult().body, &result, &why)) {
    return MalformedReply(params.params().front().second, why);
  }
  return result;
}

// Runs `call` on the client's executor and hands its outcome to `handler`;
// when the executor refuses it, `handler` gets a network error at once.
template <typename Client, typename Request, typename Handler, typename Call>
void AsyncCall(const Client* client, const Request& request, const Handler& handler,
               const char* action, Call call) {
  const bool queued = client->SubmitAsync(
      [client, request, handler, call] { handler(client, request, call(request)); });
  if (!queued) {
    handler(client, request,
            MakeNetworkError(std::string(action) +
                             " could not be queued on the client's executor"));
  }
}

}  // namespace Aws::Client
