#pragma once

// The error of a failed AWS request and the outcome of a call. The core
// error numbers are shared by every service's enumeration; each service
// numbers its own errors from SERVICE_EXTENSION_START_RANGE + 1 on
// (aws_service_errors.h).

#include <string>
#include <utility>
#include <variant>

namespace Aws::Client {

enum class CoreErrors {
  INCOMPLETE_SIGNATURE = 0,
  INTERNAL_FAILURE = 1,
  INVALID_ACTION = 2,
  INVALID_CLIENT_TOKEN_ID = 3,
  INVALID_PARAMETER_COMBINATION = 4,
  INVALID_QUERY_PARAMETER = 5,
  INVALID_PARAMETER_VALUE = 6,
  MISSING_ACTION = 7,
  MISSING_AUTHENTICATION_TOKEN = 8,
  MISSING_PARAMETER = 9,
  OPT_IN_REQUIRED = 10,
  REQUEST_EXPIRED = 11,
  SERVICE_UNAVAILABLE = 12,
  THROTTLING = 13,
  VALIDATION = 14,
  ACCESS_DENIED = 15,
  RESOURCE_NOT_FOUND = 16,
  UNRECOGNIZED_CLIENT = 17,
  MALFORMED_QUERY_STRING = 18,
  SLOW_DOWN = 19,
  REQUEST_TIME_TOO_SKEWED = 20,
  INVALID_SIGNATURE = 21,
  SIGNATURE_DOES_NOT_MATCH = 22,
  INVALID_ACCESS_KEY_ID = 23,
  REQUEST_TIMEOUT = 24,
  NETWORK_CONNECTION = 99,
  UNKNOWN = 100,
  SERVICE_EXTENSION_START_RANGE = 128,
};

// What a request's failure says: the error number (a CoreErrors value or a
// service's own), the exception name as the service sent it ("Throttling",
// "InvalidInstanceID.NotFound"), its message, the HTTP status (0 when no
// reply came) and whether a resend may succeed.
class AWSError {
 public:
  AWSError() = default;
  AWSError(int error_type, std::string exception_name, std::string message,
           bool retryable)
      : error_type_(error_type),
        exception_name_(std::move(exception_name)),
        message_(std::move(message)),
        retryable_(retryable) {}
  AWSError(CoreErrors error_type, std::string exception_name,
           std::string message, bool retryable)
      : AWSError(static_cast<int>(error_type), std::move(exception_name),
                 std::move(message), retryable) {}

  int GetErrorType() const { return error_type_; }
  const std::string& GetExceptionName() const { return exception_name_; }
  const std::string& GetMessage() const { return message_; }
  bool ShouldRetry() const { return retryable_; }
  int GetResponseCode() const { return response_code_; }
  const std::string& GetRequestId() const { return request_id_; }

  void SetErrorType(int v) { error_type_ = v; }
  void SetMessage(std::string v) { message_ = std::move(v); }
  void SetRetryable(bool v) { retryable_ = v; }
  void SetResponseCode(int v) { response_code_ = v; }
  void SetRequestId(std::string v) { request_id_ = std::move(v); }

  // "<exception name> (HTTP <status>): <message>", for error texts.
  std::string ToString() const;

 private:
  int error_type_ = static_cast<int>(CoreErrors::UNKNOWN);
  std::string exception_name_;
  std::string message_;
  bool retryable_ = false;
  int response_code_ = 0;
  std::string request_id_;
};

// The core error a wire code names, UNKNOWN for codes the core does not
// know (a service's table may know them).
CoreErrors CoreErrorForCode(const std::string& code);

// Whether a reply with this code and HTTP status may succeed when resent:
// 5xx statuses, 429, and the throttling and transient codes of every
// service. Network failures (no status) are retryable too.
bool IsRetryableError(const std::string& code, int http_status);

// The error of a reply with an error body: the service's number for the
// code (`service_lookup` may be null), else the core's.
AWSError MakeError(const std::string& code, const std::string& message,
                   int http_status, int (*service_lookup)(const std::string&));

// A request that got no reply: a connection failure, a time-out or a TLS
// failure. Retryable; the text says which.
AWSError MakeNetworkError(const std::string& what);

template <typename R, typename E = AWSError>
class Outcome {
 public:
  Outcome() : value_(E()) {}
  Outcome(R result) : value_(std::in_place_index<0>, std::move(result)) {}  // NOLINT
  Outcome(E error) : value_(std::in_place_index<1>, std::move(error)) {}    // NOLINT

  bool IsSuccess() const { return value_.index() == 0; }
  const R& GetResult() const { return std::get<0>(value_); }
  R&& GetResultWithOwnership() { return std::move(std::get<0>(value_)); }
  const E& GetError() const { return std::get<1>(value_); }

 private:
  std::variant<R, E> value_;
};

// The result of a call that answers nothing but success.
struct NoResult {};

}  // namespace Aws::Client
