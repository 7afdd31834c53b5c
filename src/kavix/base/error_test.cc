/*
 * Tests the error type: its serialised and printed forms, the fatal check, the tracer registration
 * and the mapping from HTTP calls. Judge builds a finished call from an outcome and an HTTP
 * status, and the two mapping tests use it to vary one while the other is held.
 */
#include "kavix/base/error.h"

#include <sstream>

#include <gtest/gtest.h>

#include "open_util/misc/mem_tracer.h"
#include "util/net/curl/curl_http_rpc.h"

namespace velantra::kavix::base {
namespace {

namespace net = util::net;

TEST(ErrorTest, SerialisationAndText) {
  Error none;
  EXPECT_EQ(none.type(), ErrorProto::kNoError);
  // Nothing has been set, so nothing is written, yet type() still reads as kNoError by default.
  EXPECT_EQ(none.SerializeAsString(), "");
  EXPECT_EQ(none.ToString(), "kNoError");

  Error explicit_none(ErrorProto::kNoError, "");
  // Fields set to their default values are written all the same, unlike in the untouched error
  // above. The length 4 is needed because the literal holds zero bytes, at which a plain C string
  // would end.
  EXPECT_EQ(explicit_none.SerializeAsString(), std::string("\x08\x00\x12\x00", 4));
  EXPECT_EQ(Error(ErrorProto::kNoError, "ignored").ToString(), "kNoError");

  Error timeout(ErrorProto::kTimeout, "slow disk");
  EXPECT_EQ(timeout.ToString(), "[kTimeout]: slow disk");
  std::ostringstream os;
  os << timeout;
  EXPECT_EQ(os.str(), "[kTimeout]: slow disk");
  // The round trip goes through the parse and serialise methods inherited from the protobuf
  // message, so the derived class must not add state of its own that these would lose.
  Error parsed;
  ASSERT_TRUE(parsed.ParseFromString(timeout.SerializeAsString()));
  EXPECT_EQ(parsed.ToString(), timeout.ToString());

  EXPECT_EQ(Error::ToString(ErrorProto::kRetry), "kRetry");
  // The number 39 has the name kErrorCount, yet 47 is a named type too, so kErrorCount is no upper
  // bound for valid types.
  EXPECT_EQ(Error::ToString(39), "kErrorCount");
  EXPECT_EQ(Error::ToString(47), "kResourceCountLimitExceeded");
  EXPECT_EQ(Error::ToString(48), "");
  EXPECT_EQ(Error::ToString(-1), "");
  Error unnamed;
  unnamed.set_type(static_cast<ErrorProto::Type>(39));
  // With no detail set, the text still keeps the colon and the blank after it.
  EXPECT_EQ(unnamed.ToString(), "[kErrorCount]: ");
}

TEST(ErrorTest, TracerComponentIsRegisteredOnce) {
  EXPECT_TRUE(KavixTracerComponent());
  // "kavix" was registered during static initialisation, so a second registration reports that the
  // component is not new.
  EXPECT_FALSE(misc::MemTracer::CreateComponent(
      "kavix", {1}, &FLAGS_mem_tracer_kavix_verbosity, false, false));
}

TEST(ErrorDeathTest, CheckOk) {
  // Must return normally; a default error has the type kNoError.
  Error().CheckOk();
  // The statement runs in a child process, and the pattern is matched against its error output. It
  // is a regular expression, hence the escaped brackets.
  EXPECT_DEATH(Error(ErrorProto::kNonExistent, "vm1").CheckOk(),
               "Check failed: type\\(\\) == kNoError \\[kNonExistent\\]: vm1");
}

// Takes the HTTP number as it appears on the wire and converts it to the status code of the
// response. The response is filled in for failed outcomes too, so a test can show that it is
// ignored there.
ErrorProto::Type Judge(net::RpcStatusProto status, int http_status) {
  auto rpc = std::make_shared<net::CurlHttpRpc>(0);
  rpc->set_status(status);
  rpc->response()->set_status_code(
      net::CurlHttpRpc::Response::ConvertHttpStatusToStatusCode(http_status));
  return Error::FromCurlHttpRpc(rpc);
}

TEST(ErrorTest, EveryHttpStatusMapsToItsType) {
  // Holds the listed codes and a sample of others. Those without a case of their own, among them
  // 203 and 205, must come out as kInvalidRequest even though they are in the success range.
  const std::pair<int, ErrorProto::Type> kTable[] = {
      {200, ErrorProto::kNoError},          {201, ErrorProto::kNoError},
      {202, ErrorProto::kNoError},          {204, ErrorProto::kNoError},
      {206, ErrorProto::kNoError},          {308, ErrorProto::kResumeIncomplete},
      {400, ErrorProto::kPermissionDenied}, {401, ErrorProto::kPermissionDenied},
      {403, ErrorProto::kPermissionDenied}, {404, ErrorProto::kNonExistent},
      {408, ErrorProto::kTimeout},          {504, ErrorProto::kTimeout},
      {409, ErrorProto::kAlreadyExists},    {429, ErrorProto::kRetry},
      {500, ErrorProto::kRetry},            {502, ErrorProto::kRetry},
      {503, ErrorProto::kRetry},            {100, ErrorProto::kInvalidRequest},
      {203, ErrorProto::kInvalidRequest},   {205, ErrorProto::kInvalidRequest},
      {207, ErrorProto::kInvalidRequest},   {405, ErrorProto::kInvalidRequest},
      {410, ErrorProto::kInvalidRequest},   {411, ErrorProto::kInvalidRequest},
      {413, ErrorProto::kInvalidRequest},   {416, ErrorProto::kInvalidRequest},
      {422, ErrorProto::kInvalidRequest},   {450, ErrorProto::kInvalidRequest},
      {501, ErrorProto::kInvalidRequest},   {505, ErrorProto::kInvalidRequest},
      {600, ErrorProto::kInvalidRequest},   {418, ErrorProto::kInvalidRequest},
  };
  for (const auto& [http_status, type] : kTable) {
    // The outcome is fixed to kResponseParsed, the one value that lets the HTTP status decide.
    EXPECT_EQ(Judge(net::kResponseParsed, http_status), type) << http_status;
  }
}

TEST(ErrorTest, FailedCallsMapByOutcome) {
  // The status code of a failed call does not matter.
  for (int http_status : {200, 404, 600}) {
    // The three statuses stand for a success, a mapped error and an unlisted code; the result must
    // be the same for all of them.
    EXPECT_EQ(Judge(net::kTimeout, http_status), ErrorProto::kTimeout);
    EXPECT_EQ(Judge(net::kSSLCertificateError, http_status),
              ErrorProto::kSSLCertificateError);
    EXPECT_EQ(Judge(net::kSSLHandshakeError, http_status),
              ErrorProto::kTransportError);
    EXPECT_EQ(Judge(net::kConnectionError, http_status),
              ErrorProto::kTransportError);
    EXPECT_EQ(Judge(net::kHostResolutionError, http_status),
              ErrorProto::kTransportError);
    EXPECT_EQ(Judge(net::kResponseMalformed, http_status),
              ErrorProto::kTransportError);
    // Neither is worth a retry: the client is gone, or the URL is bad.
    EXPECT_EQ(Judge(net::kCancelled, http_status), ErrorProto::kCancel);
    EXPECT_EQ(Judge(net::kRequestMalformed, http_status),
              ErrorProto::kInvalidRequest);
  }
  // An outcome of 0 has no case of its own, so it counts as a transport error although the HTTP
  // status is 200.
  EXPECT_EQ(Judge(static_cast<net::RpcStatusProto>(0), 200),
            ErrorProto::kTransportError);
}

}  // namespace
}  // namespace velantra::kavix::base
