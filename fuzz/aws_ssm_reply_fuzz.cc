// SSM SendCommand, GetCommandInvocation, ListCommandInvocations and
// PutParameter replies are outside input: each reader reads them or refuses with a reason.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kavix/cloud/connectors/aws/sdk/aws_service_clients.h"

// Hands one input to four SSM reply parsers in turn and traps when a parser returns false with no
// error text, or when an accepted SendCommand reply has an empty command id.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  std::string error;
  Aws::SSM::Model::SendCommandResult sent;
  if (Aws::SSM::ParseSendCommand(body, &sent, &error)) {
    if (sent.Command.CommandId.empty()) __builtin_trap();
  } else if (error.empty()) {
    __builtin_trap();
  }
  // The parsers share this string, so text left by an earlier refusal would hide a later one that
  // gives no reason.
  error.clear();
  Aws::SSM::Model::GetCommandInvocationResult inv;
  if (!Aws::SSM::ParseGetCommandInvocation(body, &inv, &error) && error.empty()) __builtin_trap();
  error.clear();
  Aws::SSM::Model::ListCommandInvocationsResult list;
  if (!Aws::SSM::ParseListCommandInvocations(body, &list, &error) && error.empty()) {
    __builtin_trap();
  }
  error.clear();
  Aws::SSM::Model::PutParameterResult put;
  if (!Aws::SSM::ParsePutParameter(body, &put, &error) && error.empty()) __builtin_trap();
  return 0;
}
