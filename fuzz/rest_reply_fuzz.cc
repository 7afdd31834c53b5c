// Any row's reader over a random status, media type and body: no crash, and
// never a success record for a status the row does not declare.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "qa/lib/restRuntime/operation.h"
#include "qa/lib/swaggerConnector/client/velantra_internal_rest.h"

namespace rest = velantra::qa::rest;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const auto& rows = velantra::qa::swagger::client::AllOperations();
  const rest::OpRow& row = *rows[(data[0] | data[1] << 8) % rows.size()];
  // Declared statuses are picked often enough to reach their decoders.
  int status = 100 + (data[2] | data[3] << 8) % 500;
  if (data[2] & 1) status = row.responses[data[3] % row.responses.size()].status;
  static constexpr std::string_view kTypes[] = {
      "", "application/json", "Application/JSON; charset=utf-8", "application/xml", "text/plain",
      "text/html", "text/csv", "application/octet-stream", "image/png", "application/", "a/b; x"};
  const std::string_view type = kTypes[data[4] % std::size(kTypes)];
  rest::Response response{.status = status, .content_type = std::string(type),
                          .body = std::string(reinterpret_cast<const char*>(data) + 5, size - 5)};
  auto media = type.empty() ? rest::Result<std::string>(std::string(rest::kJson)) : rest::ParseMediaType(type);
  if (!media) return 0;
  const rest::Consumer* consumer = rest::ConsumerFor(*media);
  if (consumer == nullptr) return 0;
  rest::Reply reply = rest::ReadResponse(row, response, *consumer);
  if (reply.ok()) {
    bool declared = false;
    for (const auto& d : row.responses) declared |= d.status == status && !d.error;
    if (!declared || !reply.result) std::abort();
    (void)reply.result->Error();
  } else {
    if (reply.error->kind == rest::ErrorKind::kDefault && reply.error->record->Code() != status) std::abort();
    (void)reply.error->Error();
  }
  return 0;
}
