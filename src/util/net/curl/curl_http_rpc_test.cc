/*
 * Checks the call object, the status-line parser and the masking of log text on plain values, with
 * no server and no transfer. The header tests fill a request and compare its lookups and its
 * printed form, which also has to hide credentials. The table tests pin down how HTTP numbers turn
 * into error flags, codes and names, with cases placed on both sides of the limits.
 */
#include "util/net/curl/curl_http_rpc.h"

#include <gtest/gtest.h>

#include "util/net/curl/curl_http_rpc_headers.h"
#include "util/net/curl/curl_log_masking.h"

namespace velantra::util::net {
namespace {

TEST(CurlHttpRpcTest, HeaderFieldsIgnoreCaseAndKeepOrder) {
  CurlHttpRpc rpc(0);
  auto& req = *rpc.request();
  // The qualified call prints only the header fields; the request's own ToString also puts the URL
  // in front.
  EXPECT_EQ(req.Message::ToString(), "{}");
  req.SetHeaderField("Content-Type", "text/plain");
  req.SetHeaderField("content-type", "application/json");
  req.SetHeaderField("Accept", "x");
  std::string value = "untouched";
  // With several values under one name, the single lookup returns the last one set and
  // GetHeaderFields returns them all.
  EXPECT_TRUE(req.GetHeaderField("CONTENT-TYPE", &value));
  EXPECT_EQ(value, "application/json");
  ASSERT_NE(req.GetHeaderFields("content-TYPE"), nullptr);
  EXPECT_EQ(*req.GetHeaderFields("content-TYPE"),
            (std::vector<std::string>{"text/plain", "application/json"}));
  // Names are printed in sorted order and in the spelling used first, so Accept comes before
  // Content-Type although it was set later. Values keep the order in which they were set.
  EXPECT_EQ(req.Message::ToString(),
            "{Accept : [x], Content-Type : [text/plain, application/json]}");
  value = "untouched";
  EXPECT_FALSE(req.GetHeaderField("Missing", &value));
  // A failed lookup leaves the output string as it was, so a caller may preset a default.
  EXPECT_EQ(value, "untouched");
  // A null output pointer is allowed and just asks whether the field is there.
  EXPECT_TRUE(req.GetHeaderField("accept", nullptr));
  EXPECT_EQ(req.GetHeaderFields("Missing"), nullptr);
  req.set_url("http://h/p");
  EXPECT_EQ(req.ToString(),
            "Url: http://h/p, request headers: {Accept : [x], Content-Type : "
            "[text/plain, application/json]}");
  EXPECT_EQ(rpc.response()->ToString(),
            "Http status: -1, curl status: 600, response headers: {}");
}

TEST(CurlHttpRpcTest, RenderingsKeepCredentialsOut) {
  CurlHttpRpc rpc(0);
  auto& req = *rpc.request();
  // Only the value of sig is replaced; the parameters around it stay readable.
  req.set_url("https://a.blob/c?sv=1&sig=SECRETSIG&se=2");
  req.SetHeaderField("authorization", "Bearer SECRET1");
  req.SetHeaderField("X-Auth-Token", "SECRET2");
  req.SetHeaderField("Accept", "x");
  // This field is not hidden as a whole, but the URL in its value is masked like the request's
  // own.
  req.SetHeaderField("x-ms-copy-source", "https://b.blob/d?sig=SECRET4");
  EXPECT_EQ(req.ToString(),
            "Url: https://a.blob/c?sv=1&sig=<masked>&se=2, request headers: "
            "{Accept : [x], authorization : [<masked>], X-Auth-Token : "
            "[<masked>], x-ms-copy-source : [https://b.blob/d?sig=<masked>]}");
  rpc.response()->SetHeaderField("Set-Cookie", "session=SECRET3");
  EXPECT_EQ(rpc.response()->ToString().find("SECRET"), std::string::npos);
}

TEST(CurlHttpRpcTest, StatusTables) {
  struct Case {
    int status;
    bool is_error;
    HttpStatusCodeProto code;
  };
  // The error flag and the code are independent: 101, 203 and 301 are no errors, yet have no code
  // of their own. Neighbours such as 206 and 207, or 308 and 309, mark where the accepted numbers
  // end.
  const Case kCases[] = {
      {99, true, kUnknown},         {100, false, kContinue},
      {101, false, kUnknown},       {102, true, kUnknown},
      {200, false, kOk},            {203, false, kUnknown},
      {206, false, kPartialContent}, {207, true, kUnknown},
      {300, true, kUnknown},        {301, false, kUnknown},
      {308, false, kResumeIncomplete}, {309, true, kUnknown},
      {402, true, kUnknown},        {450, true, kVersionNotSupported},
      {505, true, kHttpVersionNotSupported}, {600, true, kUnknown},
      {-1, true, kUnknown},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(CurlHttpRpc::Response::IsHttpStatusCodeError(c.status), c.is_error)
        << c.status;
    EXPECT_EQ(CurlHttpRpc::Response::ConvertHttpStatusToStatusCode(c.status),
              c.code)
        << c.status;
  }
  EXPECT_STREQ(CurlHttpRpc::Response::StatusCodeToString(kRequestConflict),
               "kRequestConflict");
  // Casting a number that has no enumerator gives the placeholder name.
  EXPECT_STREQ(CurlHttpRpc::Response::StatusCodeToString(
                   static_cast<HttpStatusCodeProto>(402)),
               "__UNKNOWN_STATUS__");
  EXPECT_STREQ(CurlHttpRpc::RequestTypeToString(kPatch), "PATCH");
  EXPECT_STREQ(CurlHttpRpc::RequestTypeToString(static_cast<TypeProto>(0)),
               "UNKNOWN");
  EXPECT_STREQ(CurlHttpRpc::StatusToString(kSSLHandshakeError),
               "kSSLHandshakeError");
  EXPECT_STREQ(CurlHttpRpc::StatusToString(static_cast<RpcStatusProto>(0)),
               "__UNKNOWN_STATUS__");
  std::ostringstream os;
  // Streaming an enum value prints its number, not its name.
  os << kNotFound << " " << kTimeout;
  EXPECT_EQ(os.str(), "404 3");
}

TEST(CurlHttpRpcTest, StatusLines) {
  struct Case {
    const char* line;
    bool ok;
    int status;
  };
  // Tabs separate words as blanks do. "HTTP/2 201" followed by a line break passes only because
  // the pieces are trimmed, and "abc" has the right length but fails as a number.
  const Case kCases[] = {
      {"HTTP/1.1 200 OK\r\n", true, 200},
      {"HTTP/2 201\r\n", true, 201},
      {"HTTP/1.1\t404\tNot Found", true, 404},
      {"HTTP/1.1 20 OK", false, 0},
      {"HTTP/1.1 2000 OK", false, 0},
      {"HTTP/1.1", false, 0},
      {"HTTP/1.1 abc OK", false, 0},
  };
  for (const auto& c : kCases) {
    int status = 0;
    EXPECT_EQ(curl::ExtractHttpStatus(c.line, &status), c.ok) << c.line;
    // The number is compared only for accepted lines; what a refused line leaves in it is not
    // checked.
    if (c.ok) {
      EXPECT_EQ(status, c.status) << c.line;
    }
  }
  EXPECT_TRUE(curl::IsHttpStatusHeader("HTTP/1.0 200"));
  // The prefix is matched with regard to case.
  EXPECT_FALSE(curl::IsHttpStatusHeader("http/1.0 200"));
}

TEST(CurlHttpRpcTest, UploadFileThatCannotBeOpenedIsReported) {
  CurlHttpRpc rpc(0);
  EXPECT_FALSE(rpc.request()->SetFileToUpload("/nonexistent/upload"));
  EXPECT_EQ(rpc.request()->upload_file_handle(), nullptr);
  // A file that any Linux process can open for reading, so the test needs no temporary file.
  EXPECT_TRUE(rpc.request()->SetFileToUpload("/proc/self/status"));
  EXPECT_NE(rpc.request()->upload_file_handle(), nullptr);
}

TEST(CurlLogMaskingTest, CredentialsNeverReachTheText) {
  // The fields vary in form: a lower-case name, no blank after the colon, and Cookie both alone
  // and as part of Set-Cookie.
  const std::string text =
      "> GET /c/b?sv=2020&sig=AbC%2Bdef%3D&se=x HTTP/1.1\r\n"
      "Authorization: Bearer eyJsecret\r\n"
      "proxy-authorization: Basic dXNlcjpwdw==\r\n"
      "X-Auth-Token:tok\r\n"
      "Cookie: a=b\r\n"
      "Set-Cookie: s=1; HttpOnly\r\n"
      "Content-Type: text/plain\r\n";
  const std::string masked = MaskSecretsForLog(text);
  for (const char* secret : {"eyJsecret", "dXNlcjpwdw", "tok\r", "a=b", "s=1",
                             "AbC%2Bdef"}) {
    EXPECT_EQ(masked.find(secret), std::string::npos) << secret << "\n" << masked;
  }
  // The line break after a masked value survives, so the next header stays on its own line.
  EXPECT_NE(masked.find("Authorization: <masked>\r\n"), std::string::npos);
  EXPECT_NE(masked.find("sig=<masked>&se=x"), std::string::npos);
  EXPECT_NE(masked.find("Content-Type: text/plain"), std::string::npos);
  // Names that merely contain "sig=" are left alone.
  EXPECT_EQ(MaskSecretsForLog("design=1"), "design=1");
}

}  // namespace
}  // namespace velantra::util::net
