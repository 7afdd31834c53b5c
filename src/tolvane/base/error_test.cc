/*
 * Checks the names and the retry rule of the coordination error types, then the conversion of
 * finished RPCs onto them. MakeRpc builds a reply in memory from an RpcCase, so no network is
 * involved, and the converter's result is compared with the expected type and detail. Log lines
 * are part of what is checked, which is why a LogCapture must exist before the converter is
 * called.
 */
#include "tolvane/base/error.h"

#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"
#include "open_util/net/connection_handle.h"
#include "open_util/net/protorpc.h"
#include "open_util/net/transport_endpoint.h"

namespace velantra::tolvane {
namespace {

// One row stands for each named number from 0 to 22. 16 has no row because it has no name, and it
// is checked with the values outside the range after the loop.
TEST(ErrorTest, NamesAndRetryRule) {
  const struct {
    int value;
    const char* name;
    bool retryable;
  } kCases[] = {
      {0, "kNoError", false},
      {1, "kTransportError", true},
      {2, "kTimeout", true},
      {3, "kRetry", true},
      {4, "kIncarnationIdMismatch", false},
      {5, "kNotMaster", false},
      {6, "kClientSessionNotFound", false},
      {7, "kStale", true},
      {8, "kNonExistent", false},
      {9, "kStaleKeepAlive", false},
      {10, "kSessionToCloseNotFound", false},
      {11, "kNotificationIdAlreadyExists", false},
      {12, "kRequestIdNotFound", false},
      {13, "kCriticalError", false},
      {14, "kClusterIdMismatch", false},
      {15, "kMethodError", false},
      {17, "kUnauthorized", false},
      {18, "kEncryptionRequired", false},
      {19, "kAuthenticationError", false},
      {20, "kValueTooLarge", false},
      {21, "kUpdateRefused", false},
      {22, "kOutcomeUnknown", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    auto type = static_cast<ErrorProto::Type>(c.value);
    EXPECT_TRUE(Error::IsValid(c.value));
    EXPECT_STREQ(Error::ToString(type), c.name);
    EXPECT_EQ(Error::IsRetryable(type), c.retryable);
  }
  // A type added at the end moves Type_MAX and fails here, a reminder to give it a row and a retry
  // decision.
  EXPECT_EQ(Error::Type_MAX, 22);
  EXPECT_EQ(Error::kAuthenticationError, 19);
  EXPECT_FALSE(Error::IsValid(16));
  EXPECT_FALSE(Error::IsValid(-1));
  EXPECT_FALSE(Error::IsValid(23));
  // IsRetryable does not check its argument as ToString does; an unnamed value falls to the
  // default and gives false.
  EXPECT_FALSE(Error::IsRetryable(static_cast<ErrorProto::Type>(16)));
}

TEST(ErrorTest, ToStringWithDetail) {
  EXPECT_EQ(Error::ToString(Error::kNoError, nullptr), "kNoError, Detail: ");
  EXPECT_EQ(Error::ToString(Error::kStale, std::make_shared<std::string>("v 3")),
            "kStale, Detail: v 3");
}

// The three values are the gap inside the range and the first number beyond each end.
TEST(ErrorDeathTest, UnnamedValuesAreFatal) {
  for (int value : {16, -1, 23}) {
    EXPECT_DEATH(Error::ToString(static_cast<ErrorProto::Type>(value)), "Invalid error")
        << value;
  }
}

// One reply to build and the outcome expected from the converter. The two nullable texts tell
// "absent" from "empty", which a std::string could not.
struct RpcCase {
  net::ProtoRpcStatus::Type status;
  int app_error;  // Used with kAppError only.
  const char* detail;  // Null: no detail in the reply.
  ErrorProto::Type want_type;
  const char* want_detail;
  const char* want_error_log;  // Null: no error line.
};

// Builds a finished RPC with fixed service and method names, which the expected log lines repeat.
// No connection handle is set, so the converter reports the peer as "self" unless a test adds one.
net::ProtoRpc::Ptr MakeRpc(const RpcCase& c) {
  auto rpc = net::ProtoRpc::CreatePtr(false);
  rpc->mutable_request()->mutable_header()->set_service_name(
      "velantra.tolvane.server.stub.RpcService");
  rpc->mutable_request()->mutable_header()->set_method_name("LookupKey");
  auto* response = rpc->mutable_response();
  // An application error is given by its number alone, the other failures by their status, so
  // app_error is ignored for the latter.
  if (c.status == net::ProtoRpcStatus::kAppError) {
    response->SetAppError(c.app_error);
  } else {
    response->SetStatus(c.status);
  }
  // A null detail leaves the field unset, while "" sets it to an empty text; the converter must
  // give an empty detail for both.
  if (c.detail) response->SetErrorDetail(c.detail);
  return rpc;
}

TEST(ErrorTest, ConverterTable) {
  using S = net::ProtoRpcStatus;
  // The first row carries a detail that must be dropped on success. The two rows with an empty or
  // missing detail under the service and method errors show that the ", detail: " part is then
  // left out.
  const RpcCase kCases[] = {
      {S::kNoError, 0, "ignored", Error::kNoError, "", nullptr},
      {S::kTimeout, 0, "slow", Error::kTimeout, "slow", nullptr},
      {S::kTransportError, 0, nullptr, Error::kTransportError, "", nullptr},
      {S::kServiceError, 0, "", Error::kRetry, "",
       "Peer reported that service is not implemented"},
      {S::kServiceError, 0, "no svc", Error::kRetry, "no svc",
       "Peer reported that service is not implemented, detail: no svc"},
      {S::kMethodError, 0, nullptr, Error::kMethodError, "",
       "Peer reported that method is not implemented"},
      {S::kMethodError, 0, "gone", Error::kMethodError, "gone",
       "Peer reported that method is not implemented, detail: gone"},
      {S::kAppError, 7, "v", Error::kStale, "v", nullptr},
      {S::kAppError, 13, "bad", Error::kCriticalError, "bad", nullptr},
      {S::kAppError, 19, nullptr, Error::kAuthenticationError, "", nullptr},
  };
  for (const auto& c : kCases) {
    // Null needs a substitute here, since a null char pointer cannot be made into trace text.
    SCOPED_TRACE(c.detail ? c.detail : "(none)");
    // A new capture for each row keeps lines logged for earlier rows out of the checks.
    LogCapture logs;
    auto rpc = MakeRpc(c);
    auto [type, detail] = Error::ProtoRpcErrorConverter(rpc.get());
    EXPECT_EQ(type, c.want_type);
    EXPECT_EQ(detail, c.want_detail);
    if (c.want_error_log) {
      EXPECT_TRUE(logs.Logged(google::GLOG_ERROR, c.want_error_log)) << logs.text();
    } else {
      // Searching for the common start of both error lines shows that neither was written.
      EXPECT_EQ(logs.text().find("Peer reported"), std::string::npos);
    }
    if (c.status == S::kNoError) {
      EXPECT_EQ(logs.text(), "");
    } else {
      EXPECT_TRUE(logs.Logged(
          google::GLOG_INFO,
          std::string("RPC to peer=self service=velantra.tolvane.server.stub.RpcService"
                      " method=LookupKey returned error=") +
              Error::ToString(c.want_type) + ". " + c.want_detail))
          << logs.text();
    }
  }
  EXPECT_TRUE(Error::IsRetryable(Error::kStale));
  EXPECT_FALSE(Error::IsRetryable(Error::kCriticalError));
}

TEST(ErrorTest, ConverterNamesRemotePeer) {
  // The two endpoints differ in port, so logging the local one by mistake would fail the search.
  auto rpc = MakeRpc({net::ProtoRpcStatus::kTimeout, 0, nullptr, Error::kTimeout, "", nullptr});
  auto local = std::make_shared<const net::TcpEndpoint>("127.0.0.1:1");
  auto remote = std::make_shared<const net::TcpEndpoint>("127.0.0.1:9876");
  rpc->set_connection_handle(std::make_shared<net::TcpConnectionHandle>(1, local, remote));
  LogCapture logs;
  Error::ProtoRpcErrorConverter(rpc.get());
  EXPECT_NE(logs.text().find("RPC to peer=" + remote->ToString() + " service="),
            std::string::npos)
      << logs.text();
}

// A peer that sends an application error that is no named, non-zero type
// gets a non-retryable error naming the value; the process goes on.
TEST(ErrorTest, ConverterSurvivesInvalidAppErrors) {
  // 0 would mean success, 16, -1 and 23 have no name, and 20 to 22 are outcomes that only the
  // client itself may give.
  for (int app_error : {0, 16, -1, 20, 21, 22, 23}) {
    SCOPED_TRACE(app_error);
    auto rpc = MakeRpc({net::ProtoRpcStatus::kAppError, app_error, "why", Error::kNoError,
                        "", nullptr});
    auto [type, detail] = Error::ProtoRpcErrorConverter(rpc.get());
    EXPECT_EQ(type, Error::kCriticalError);
    EXPECT_FALSE(Error::IsRetryable(type));
    // The detail must keep both the refused number and the peer's own words: 16 with "why" gives
    // "Invalid application error 16 in reply: why".
    EXPECT_NE(detail.find(std::to_string(app_error)), std::string::npos) << detail;
    EXPECT_NE(detail.find("why"), std::string::npos) << detail;
  }
}

}  // namespace
}  // namespace velantra::tolvane
