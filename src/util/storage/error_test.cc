/*
 * Checks the storage error class from outside: its texts, its catalog construction, and its
 * conversions from errno, SMB, Strelon and finished RPCs. The conversion tests build a foreign
 * error, convert it and compare type and detail, with tables where many codes follow one pattern.
 * The RPC tests also capture the log, because the converter reports failures there as well as in
 * its result. The catalog tests rely on the real entries for the guids they use, so changing those
 * catalog texts changes the expected strings.
 */
#include "util/storage/error.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"
#include "open_util/net/connection_handle.h"
#include "open_util/net/protorpc.h"
#include "open_util/net/transport_endpoint.h"

namespace velantra::storage {
namespace {

TEST(StorageErrorTest, FromErrorNumbers) {
  const Error missing = ErrorFromErrorNo(ENOENT, "open /x");
  EXPECT_EQ(missing.type(), ErrorProto::kNonExistent);
  // The expected text comes from strerror, so the test does not depend on the C library's wording.
  EXPECT_EQ(missing.error_detail(), std::string("open /x: ") + strerror(ENOENT));
  // A size of zero shows that no field was set at all, neither a type nor a detail made from the
  // context.
  EXPECT_EQ(ErrorFromErrorNo(0, "ctx").ByteSizeLong(), 0u);
  // ENOENT is covered above; EIO stands for the numbers without a case, which fall to kInvalid.
  const std::pair<int, ErrorProto_Type> kTable[] = {
      {ENOTDIR, ErrorProto::kNonExistent},
      {E2BIG, ErrorProto::kSizeExceededSystemLimit},
      {EACCES, ErrorProto::kPermissionDenied},
      {ERANGE, ErrorProto::kBufferTooSmall},
      {ENAMETOOLONG, ErrorProto::kNameTooLong},
      {ENODATA, ErrorProto::kAttrNonExistent},
      {EOPNOTSUPP, ErrorProto::kNotSupported},
      {EIO, ErrorProto::kInvalid},
  };
  for (const auto& [no, type] : kTable) {
    EXPECT_EQ(ErrorTypeFromErrorNo(no), type) << no;
  }
  EXPECT_TRUE(IsRetryableError(EAGAIN));
  EXPECT_FALSE(IsRetryableError(EINTR));
  // glibc supplies a text even for a number it does not know, so this goes through the strerror_r
  // result and not the "Error number" fallback.
  EXPECT_EQ(ErrorFromErrorNo(4000, "c").error_detail(), "c: Unknown error 4000");
}

TEST(StorageErrorTest, Texts) {
  EXPECT_EQ(Error(ErrorProto::kTimeout, "").ToString(), "[kTimeout]: ");
  // The detail "x" is dropped for kNoError, whereas the timeout above keeps its separator even
  // with an empty detail.
  EXPECT_EQ(Error(ErrorProto::kNoError, "x").ToString(), "kNoError");
  std::ostringstream os;
  os << ErrorProto::kVosEOF;
  EXPECT_EQ(os.str(), "kVosEOF");
}

// The first call must return normally. EXPECT_DEATH runs the second in a child process and matches
// its stderr against a regular expression, hence the escaped parentheses and brackets.
TEST(StorageErrorDeathTest, CheckOk) {
  Error().CheckOk();
  EXPECT_DEATH(Error(ErrorProto::kStale, "s").CheckOk(),
               "type\\(\\) == kNoError \\(kStale vs. kNoError\\) \\[kStale\\]: s");
}

TEST(StorageErrorTest, CatalogConstruction) {
  // The catalog has text for this guid, so the detail passed in must not appear in the result. The
  // leading "[1-1-2] " comes with the catalog text, as the constructor adds a prefix only in its
  // fallback.
  const Error e("1-1-2", ErrorProto::kInvalid, "ignored",
                {{"database_name", "db1"}, {"hostname", "h1"}});
  EXPECT_EQ(e.error_detail(),
            "[1-1-2] Discovered a break in the logchain for db1 on host h1");
  EXPECT_EQ(e.detailed_error_msg().message_guid(), "1-1-2");
  // The count is checked rather than the positions, since the arguments come from an unordered
  // map.
  EXPECT_EQ(e.detailed_error_msg().message_args_vec_size(), 2);
  EXPECT_EQ(e.detailed_error_msg().short_message_string(),
            "SQLLogChainHoleFound");

  // This guid yields no formatted text here, so the constructor falls back to the given detail.
  // The second check passes a detail that already has the prefix and expects it not to be doubled.
  EXPECT_EQ(Error("1-1-16", ErrorProto::kInvalid, "D", {}).error_detail(),
            "[1-1-16] D");
  EXPECT_EQ(Error("1-1-16", ErrorProto::kInvalid, "[1-1-16] D", {}).error_detail(),
            "[1-1-16] D");
  // With no guid the message is still recorded: the guid field stays unset, while the short string
  // is set but empty.
  const Error plain("", ErrorProto::kInvalid, "D", {});
  EXPECT_EQ(plain.error_detail(), "D");
  EXPECT_TRUE(plain.has_detailed_error_msg());
  EXPECT_FALSE(plain.detailed_error_msg().has_message_guid());
  EXPECT_TRUE(plain.detailed_error_msg().has_short_message_string());
  EXPECT_EQ(plain.detailed_error_msg().short_message_string(), "");
}

TEST(StorageErrorTest, SmbConversions) {
  using Smb = apache_util::ErrorProto;
  Smb smb;
  // kCannotDelete does not survive a round trip: it becomes kFsError, which turns into kInvalid on
  // the way back.
  smb.set_type(Smb::kCannotDelete);
  const Error from = Error::FromSmbError(smb);
  EXPECT_EQ(from.type(), ErrorProto::kFsError);
  EXPECT_FALSE(from.has_error_detail());
  EXPECT_EQ(Error::ToSmbError(from).type(), Smb::kInvalid);
  // These pairs must convert both ways. kAttrNonExistent is the upper end of the range that is
  // cast by number, so it would show the two enumerations drifting apart there; the others go
  // through the switches.
  for (auto [smb_type, type] :
       {std::pair{Smb::kResourceBusy, ErrorProto::kResourceBusy},
        std::pair{Smb::kSharingViolation, ErrorProto::kSharingViolation},
        std::pair{Smb::kAlreadyExists, ErrorProto::kAlreadyExists},
        std::pair{Smb::kPathNotCovered, ErrorProto::kPathNotCovered},
        std::pair{Smb::kStoppedOnSymlink, ErrorProto::kStoppedOnSymlink},
        std::pair{Smb::kExpectedError, ErrorProto::kExpectedError},
        std::pair{Smb::kAttrNonExistent, ErrorProto::kAttrNonExistent}}) {
    EXPECT_EQ(Error::FromSmbErrorType(smb_type), type);
    EXPECT_EQ(Error::ToSmbErrorType(type), smb_type);
  }
  // kErrorCount and kVosFailure lie outside the cast range and have no case, so they exercise the
  // default of each direction.
  EXPECT_EQ(Error::FromSmbErrorType(Smb::kErrorCount), ErrorProto::kInvalid);
  EXPECT_EQ(Error::ToSmbErrorType(ErrorProto::kVosFailure), Smb::kInvalid);
  smb.set_error_detail("busy");
  EXPECT_EQ(Error::FromSmbError(smb).error_detail(), "busy");
}

TEST(StorageErrorTest, FromStrelonErrors) {
  using strelon::ErrorProto;
  // The using declaration above makes plain ErrorProto the Strelon one in this test, so storage
  // types are written with storage:: in front.
  EXPECT_EQ(Error::FromStrelonError(strelon::Error(ErrorProto::kStrelonDisconnected, ""))
                .type(),
            storage::ErrorProto::kTransportError);
  const Error timeout =
      Error::FromStrelonError(strelon::Error(ErrorProto::kTimeout, "no reply"));
  EXPECT_EQ(timeout.type(), storage::ErrorProto::kTimeout);
  // The inner brackets come from the Strelon text, the outer pair from the conversion.
  EXPECT_EQ(timeout.error_detail(), "[[kTimeout]: no reply]");
  EXPECT_EQ(
      Error::FromStrelonError(strelon::Error(ErrorProto::kPermissionDenied, ""))
          .type(),
      storage::ErrorProto::kInvalid);

  // No type is set, so the error reads as kNoError. The guid must still be carried over, and the
  // catalog fills "gone" into its text even though there is no failure.
  strelon::Error with_msg;
  with_msg.mutable_detailed_error_msg()->set_message_guid("4-19-2");
  auto* arg = with_msg.mutable_detailed_error_msg()->add_message_args_vec();
  arg->set_arg_name("msg");
  arg->set_arg_value("gone");
  const Error none = Error::FromStrelonError(with_msg);
  EXPECT_EQ(none.type(), storage::ErrorProto::kNoError);
  EXPECT_EQ(none.detailed_error_msg().message_guid(), "4-19-2");
  EXPECT_EQ(none.error_detail(), "[4-19-2] Strelon Disconnected: gone");
}

TEST(StorageErrorTest, FromFinishedRpcs) {
  using net::ProtoRpcStatus;
  struct Case {
    // Kept as an int so that the table can hold 7, a status outside the enumeration.
    int status;
    std::optional<std::string> detail;
    bool retry_flag;
    int32_t app_error;
    ErrorProto_Type type;
    std::string error_line;  // empty: none expected
  };
  // The two transport rows differ only in the flag, which turns kTransportError into kRetry. The
  // service rows give kRetry with either flag value.
  const std::vector<Case> cases = {
      {ProtoRpcStatus::kTimeout, std::nullopt, false, 0, ErrorProto::kTimeout, ""},
      {ProtoRpcStatus::kTransportError, "reset by peer", false, 0, ErrorProto::kTransportError, ""},
      {ProtoRpcStatus::kTransportError, "reset by peer", true, 0, ErrorProto::kRetry, ""},
      {ProtoRpcStatus::kServiceError, std::nullopt, false, 0, ErrorProto::kRetry,
       "Endpoint reported that service is not implemented"},
      {ProtoRpcStatus::kServiceError, "no svc", true, 0, ErrorProto::kRetry,
       "Endpoint reported that service is not implemented, detail: no svc"},
      {ProtoRpcStatus::kMethodError, "no method", false, 0, ErrorProto::kNotSupported,
       "Endpoint reported that method is not implemented, detail: no method"},
      {ProtoRpcStatus::kAppError, "gone", true, ErrorProto::kNonExistent,
       ErrorProto::kNonExistent, ""},
      {ProtoRpcStatus::kAppError, std::nullopt, false, ErrorProto::kInternalError,
       ErrorProto::kInternalError, ""},
      // Codes that would read as success or lie outside the enumeration.
      {ProtoRpcStatus::kAppError, std::nullopt, false, 0, ErrorProto::kInternalError,
       "Unrecognized application error 0"},
      {ProtoRpcStatus::kAppError, std::nullopt, false, 25, ErrorProto::kInternalError,
       "Unrecognized application error 25"},
      {ProtoRpcStatus::kAppError, std::nullopt, false, -4, ErrorProto::kInternalError,
       "Unrecognized application error -4"},
#ifdef NDEBUG  // the generated setter asserts on values outside the enumeration
      {7, "odd", true, 0, ErrorProto::kInternalError, "Unrecognized status 7"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "status " << c.status << " app_error " << c.app_error);
    auto rpc = net::ProtoRpc::CreatePtr(false);
    rpc->mutable_request()->mutable_header()->set_service_name("velantra.test.Svc");
    rpc->mutable_request()->mutable_header()->set_method_name("Get");
    // An application error is set through its own setter, with no separate SetStatus; other
    // statuses are set directly and leave app_error unused.
    if (c.status == ProtoRpcStatus::kAppError) {
      rpc->mutable_response()->SetAppError(c.app_error);
    } else {
      rpc->mutable_response()->SetStatus(static_cast<ProtoRpcStatus::Type>(c.status));
    }
    // Left unset when the case has no detail, so that the converter's HasErrorDetail branch is
    // tested both ways and no ", detail: " suffix is expected.
    if (c.detail) rpc->mutable_response()->SetErrorDetail(*c.detail);

    // The capture must exist before the converter runs, or its lines would be missed.
    LogCapture log;
    const auto [type, text] = Error::ProtoRpcErrorConverter(rpc.get(), c.retry_flag);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(text, c.detail.value_or(""));
    if (!c.error_line.empty()) {
      EXPECT_TRUE(log.Logged(google::GLOG_ERROR, c.error_line)) << log.text();
    }
    // The warning is expected in each case, next to any error line. The endpoint is "self" because
    // these calls have no connection handle.
    EXPECT_TRUE(log.Logged(google::GLOG_WARNING,
                           "RPC to endpoint=self service=velantra.test.Svc method=Get "
                           "returned error=" + Error::ToString(c.type)))
        << log.text();
  }
}

TEST(StorageErrorTest, FromFinishedRpcNamesThePeer) {
  auto rpc = net::ProtoRpc::CreatePtr(false);
  rpc->mutable_response()->SetStatus(net::ProtoRpcStatus::kTimeout);
  rpc->mutable_request()->mutable_header()->set_service_name("velantra.test.Svc");
  rpc->mutable_request()->mutable_header()->set_method_name("Put");
  // The two endpoints differ, so the log check below proves that the remote one, passed last, is
  // named and not the local one.
  rpc->set_connection_handle(std::make_shared<net::TcpConnectionHandle>(
      1, std::make_shared<net::TcpEndpoint>("[fd00::1]:4000"),
      std::make_shared<net::TcpEndpoint>("[fd00::5]:2009")));
  LogCapture log;
  EXPECT_EQ(Error::ProtoRpcErrorConverter(rpc.get(), false),
            std::make_pair(ErrorProto::kTimeout, std::string()));
  EXPECT_TRUE(log.Logged(google::GLOG_WARNING,
                         "RPC to endpoint=[fd00::5]:2009 service=velantra.test.Svc method=Put "
                         "returned error=kTimeout"))
      << log.text();

  // A call that succeeded is no error and logs nothing.
  rpc->mutable_response()->ClearError();
  // Drops the warning of the first conversion, so the empty log at the end speaks for the
  // successful call alone.
  log.Clear();
  EXPECT_EQ(Error::ProtoRpcErrorConverter(rpc.get(), true),
            std::make_pair(ErrorProto::kNoError, std::string()));
  EXPECT_EQ("", log.text());
}

}  // namespace
}  // namespace velantra::storage
