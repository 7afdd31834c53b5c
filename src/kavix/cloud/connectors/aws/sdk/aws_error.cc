/*
 * Turns what went wrong with an AWS request into an AWSError. A reply with an error body goes
 * through MakeError, which numbers the wire code by the service's lookup or the core table and
 * asks IsRetryableError about a resend; a request without a reply goes through MakeNetworkError.
 * Number and retry decision come from separate tables, so a code can be UNKNOWN and still be
 * retryable, as "ThrottledException" is. A new throttling code may need an entry in both.
 */
#include "kavix/cloud/connectors/aws/sdk/aws_error.h"

#include <strings.h>

#include <unordered_map>

namespace Aws::Client {

std::string AWSError::ToString() const {
  std::string out = exception_name_.empty() ? "error" : exception_name_;
  // Status 0 means no reply and is left out. "Throttling" with status 400 and message "slow" gives
  // "Throttling (HTTP 400): slow"; a network error, which has no name, gives "error: " and its
  // text.
  if (response_code_ != 0) out += " (HTTP " + std::to_string(response_code_) + ")";
  if (!message_.empty()) out += ": " + message_;
  return out;
}

CoreErrors CoreErrorForCode(const std::string& code) {
  // Built on the first call, under the language's thread-safe static initialisation, and never
  // deleted, so lookups still work while other statics are destroyed at exit. The map is const, so
  // concurrent lookups need no lock.
  static const auto* const kCodes = new std::unordered_map<std::string, CoreErrors>{
      {"IncompleteSignature", CoreErrors::INCOMPLETE_SIGNATURE},
      {"IncompleteSignatureException", CoreErrors::INCOMPLETE_SIGNATURE},
      {"InternalFailure", CoreErrors::INTERNAL_FAILURE},
      {"InternalError", CoreErrors::INTERNAL_FAILURE},
      {"InternalServerError", CoreErrors::INTERNAL_FAILURE},
      {"InvalidAction", CoreErrors::INVALID_ACTION},
      {"InvalidClientTokenId", CoreErrors::INVALID_CLIENT_TOKEN_ID},
      {"InvalidParameterCombination", CoreErrors::INVALID_PARAMETER_COMBINATION},
      {"InvalidQueryParameter", CoreErrors::INVALID_QUERY_PARAMETER},
      {"InvalidParameterValue", CoreErrors::INVALID_PARAMETER_VALUE},
      {"MissingAction", CoreErrors::MISSING_ACTION},
      {"MissingAuthenticationToken", CoreErrors::MISSING_AUTHENTICATION_TOKEN},
      {"MissingParameter", CoreErrors::MISSING_PARAMETER},
      {"OptInRequired", CoreErrors::OPT_IN_REQUIRED},
      {"RequestExpired", CoreErrors::REQUEST_EXPIRED},
      {"ServiceUnavailable", CoreErrors::SERVICE_UNAVAILABLE},
      {"ServiceUnavailableException", CoreErrors::SERVICE_UNAVAILABLE},
      {"Throttling", CoreErrors::THROTTLING},
      {"ThrottlingException", CoreErrors::THROTTLING},
      {"ValidationError", CoreErrors::VALIDATION},
      {"ValidationException", CoreErrors::VALIDATION},
      {"AccessDenied", CoreErrors::ACCESS_DENIED},
      {"AccessDeniedException", CoreErrors::ACCESS_DENIED},
      {"ResourceNotFound", CoreErrors::RESOURCE_NOT_FOUND},
      {"ResourceNotFoundException", CoreErrors::RESOURCE_NOT_FOUND},
      {"UnrecognizedClient", CoreErrors::UNRECOGNIZED_CLIENT},
      {"UnrecognizedClientException", CoreErrors::UNRECOGNIZED_CLIENT},
      {"MalformedQueryString", CoreErrors::MALFORMED_QUERY_STRING},
      {"SlowDown", CoreErrors::SLOW_DOWN},
      {"RequestTimeTooSkewed", CoreErrors::REQUEST_TIME_TOO_SKEWED},
      {"InvalidSignature", CoreErrors::INVALID_SIGNATURE},
      {"InvalidSignatureException", CoreErrors::INVALID_SIGNATURE},
      {"SignatureDoesNotMatch", CoreErrors::SIGNATURE_DOES_NOT_MATCH},
      {"InvalidAccessKeyId", CoreErrors::INVALID_ACCESS_KEY_ID},
      {"RequestTimeout", CoreErrors::REQUEST_TIMEOUT},
      {"RequestTimeoutException", CoreErrors::REQUEST_TIMEOUT},
  };
  const auto it = kCodes->find(code);
  // The match is exact and case-sensitive; an empty code is UNKNOWN too.
  return it == kCodes->end() ? CoreErrors::UNKNOWN : it->second;
}

bool IsRetryableError(const std::string& code, int http_status) {
  // The status is judged first, so a 503 is retried whatever its code. The table below matters for
  // the other statuses, such as a 400 with "Throttling".
  if (http_status == 0 || http_status >= 500 || http_status == 429) return true;
  static constexpr const char* kTransient[] = {
      "Throttling", "ThrottlingException", "ThrottledException",
      "RequestThrottledException", "TooManyRequestsException",
      "ProvisionedThroughputExceededException", "TransactionInProgressException",
      "RequestLimitExceeded", "BandwidthLimitExceeded", "LimitExceededException",
      "RequestThrottled", "SlowDown", "PriorRequestNotComplete",
      "EC2ThrottledException", "RequestTimeout", "RequestTimeoutException",
      "InternalError", "InternalFailure", "ServiceUnavailable", "Unavailable",
      "IDPCommunicationError"};
  for (const char* t : kTransient) {
    if (code == t) return true;
  }
  return false;
}

AWSError MakeError(const std::string& code, const std::string& message,
                   int http_status, int (*service_lookup)(const std::string&)) {
  // Any negative number means that the service does not know the code, so a lookup must never use
  // one for a real error. A null lookup takes the same way to the core table.
  int type = service_lookup != nullptr ? service_lookup(code) : -1;
  if (type < 0) type = static_cast<int>(CoreErrorForCode(code));
  AWSError error(type, code, message, IsRetryableError(code, http_status));
  // The constructor takes no status; without this call the error would look like one that got no
  // reply.
  error.SetResponseCode(http_status);
  return error;
}

AWSError MakeNetworkError(const std::string& what) {
  // The status stays at its default of 0.
  return AWSError(CoreErrors::NETWORK_CONNECTION, "", what, true);
}

}  // namespace Aws::Client
