#include "kavix/cloud/connectors/aws/sdk/wire_codec.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "kavix/cloud/connectors/aws/sdk/aws_service_errors.h"
#include "kavix/cloud/connectors/aws/sdk/date_time.h"
#include "kavix/cloud/connectors/aws/sdk/xml_reader.h"

namespace Aws {
namespace {

using Client::CoreErrors;
using Utils::DateFormat;
using Utils::DateTime;

// 2015-08-30T12:36:00Z.
constexpr int64_t kExampleMillis = 1440938160000;

TEST(DateTimeTest, ParsesAndWritesEveryFormIndependentOfTz) {
  const char* old_tz = getenv("TZ");
  const std::string saved = old_tz == nullptr ? "" : old_tz;
  setenv("TZ", "America/Los_Angeles", 1);
  struct Case {
    const char* text;
    DateFormat format;
    int64_t millis;  // -1: must not parse
  };
  const Case kCases[] = {
      {"2015-08-30T12:36:00Z", DateFormat::ISO_8601, kExampleMillis},
      {"2015-08-30T12:36:00.123Z", DateFormat::ISO_8601, kExampleMillis + 123},
      {"2015-08-30T12:36:00.5Z", DateFormat::ISO_8601, kExampleMillis + 500},
      {"2015-08-30T14:36:00+02:00", DateFormat::ISO_8601, kExampleMillis},
      {"2015-08-30T07:36:00-0500", DateFormat::ISO_8601, kExampleMillis},
      {"20150830T123600Z", DateFormat::ISO_8601_BASIC, kExampleMillis},
      {"Sun, 30 Aug 2015 12:36:00 GMT", DateFormat::RFC822, kExampleMillis},
      {"30 Aug 2015 12:36:00 GMT", DateFormat::RFC822, kExampleMillis},
      {"Sun, 30 Aug 2015 12:36:00 GMT", DateFormat::AutoDetect, kExampleMillis},
      {"2016-02-29T00:00:00Z", DateFormat::ISO_8601, 1456704000000},
      {"2015-02-29T00:00:00Z", DateFormat::ISO_8601, -1},
      {"2015-13-01T00:00:00Z", DateFormat::ISO_8601, -1},
      {"2015-08-30T12:36:00", DateFormat::ISO_8601, -1},
      {"2015-08-30T12:36:00Zjunk", DateFormat::ISO_8601, -1},
      {"2015-08-30T12:36:00.Z", DateFormat::ISO_8601, -1},
      {"", DateFormat::AutoDetect, -1},
      {"Sun, 30 Aug 2015 12:36:00 PST", DateFormat::RFC822, -1},
      {"Sun, 30 Foo 2015 12:36:00 GMT", DateFormat::RFC822, -1},
      {"Sun, 30 Aug 2015 25:36:00 GMT", DateFormat::RFC822, -1},
      {"Sun, 30 Aug 20", DateFormat::RFC822, -1},
  };
  for (const Case& c : kCases) {
    const DateTime t(c.text, c.format);
    EXPECT_EQ(t.WasParseSuccessful(), c.millis >= 0) << c.text;
    if (c.millis >= 0) {
      EXPECT_EQ(t.Millis(), c.millis) << c.text;
    }
  }
  const DateTime t(kExampleMillis);
  EXPECT_EQ(t.ToGmtString(DateFormat::ISO_8601), "2015-08-30T12:36:00Z");
  EXPECT_EQ(t.ToGmtString(DateFormat::ISO_8601_BASIC), "20150830T123600Z");
  EXPECT_EQ(t.ToGmtString(DateFormat::RFC822), "Sun, 30 Aug 2015 12:36:00 GMT");
  EXPECT_EQ(t.ToGmtDateStamp(), "20150830");
  EXPECT_EQ(DateTime(0).ToGmtString(DateFormat::RFC822), "Thu, 01 Jan 1970 00:00:00 GMT");
  if (old_tz == nullptr) {
    unsetenv("TZ");
  } else {
    setenv("TZ", saved.c_str(), 1);
  }
}

TEST(QueryCodecTest, FormBodyEncodesListsFiltersAndRoundTrips) {
  Query::QueryParams p("DescribeInstanceStatus", "2016-11-15");
  p.AddList("InstanceId", {"i-1", "i-2"}, /*ec2=*/true);
  p.AddFilter("instance-state-name", {"running", "a b+c=d&e~"});
  p.AddList("RoleArns", {"arn:aws:iam::1:role/x"}, /*ec2=*/false);
  p.Add("Unicode", "\xc3\xa9");
  const std::string body = p.FormBody();
  EXPECT_EQ(body,
            "Action=DescribeInstanceStatus&Version=2016-11-15&InstanceId.1=i-1&"
            "InstanceId.2=i-2&Filter.1.Name=instance-state-name&"
            "Filter.1.Value.1=running&Filter.1.Value.2=a%20b%2Bc%3Dd%26e~&"
            "RoleArns.member.1=arn%3Aaws%3Aiam%3A%3A1%3Arole%2Fx&Unicode=%C3%A9");
  std::vector<std::pair<std::string, std::string>> back;
  ASSERT_TRUE(Query::ParseForm(body, &back));
  EXPECT_EQ(back, p.params());
  // A browser-style '+' is a blank; a broken escape is refused.
  ASSERT_TRUE(Query::ParseForm("a=x+y", &back));
  EXPECT_EQ(back[0].second, "x y");
  EXPECT_FALSE(Query::ParseForm("a=%G1", &back));
  EXPECT_FALSE(Query::ParseForm("a=%4", &back));
}

int Ec2Lookup(const std::string& code) {
  return code == "InvalidInstanceID.NotFound" ? 200 : -1;
}

TEST(ErrorEnvelopeTest, EveryProtocolsEnvelope) {
  struct Case {
    const char* what;
    bool json;
    std::string body;
    int status;
    const char* code;
    int type;
    bool retryable;
    const char* message;
  };
  const Case kCases[] = {
      {"EC2", false,
       "<Response><Errors><Error><Code>InvalidInstanceID.NotFound</Code><Message>"
       "The instance ID 'i-1' does not exist</Message></Error></Errors>"
       "<RequestID>r-1</RequestID></Response>",
       400, "InvalidInstanceID.NotFound", 200, false, "The instance ID 'i-1' does not exist"},
      {"EC2 throttled", false,
       "<Response><Errors><Error><Code>RequestLimitExceeded</Code><Message>slow"
       "</Message></Error></Errors></Response>",
       503, "RequestLimitExceeded", static_cast<int>(CoreErrors::UNKNOWN), true, "slow"},
      {"query", false,
       "<ErrorResponse xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\"><Error>"
       "<Type>Sender</Type><Code>AccessDenied</Code><Message>no</Message></Error>"
       "<RequestId>r-2</RequestId></ErrorResponse>",
       403, "AccessDenied", static_cast<int>(CoreErrors::ACCESS_DENIED), false, "no"},
      {"query throttling", false,
       "<ErrorResponse><Error><Code>Throttling</Code><Message>Rate exceeded"
       "</Message></Error></ErrorResponse>",
       400, "Throttling", static_cast<int>(CoreErrors::THROTTLING), true, "Rate exceeded"},
      {"S3", false, "<Error><Code>NoSuchKey</Code><Message>gone</Message></Error>", 404,
       "NoSuchKey", static_cast<int>(CoreErrors::UNKNOWN), false, "gone"},
      {"JSON 1.1", true,
       "{\"__type\":\"com.amazonaws.ssm#ThrottlingException\",\"message\":\"slow down\"}",
       400, "ThrottlingException", static_cast<int>(CoreErrors::THROTTLING), true,
       "slow down"},
      {"JSON without a type", true, "{\"message\":\"x\"}", 500, "",
       static_cast<int>(CoreErrors::UNKNOWN), true, "HTTP 500 reply without an error code"},
      {"malformed XML", false, "<Response><Errors>", 400, "",
       static_cast<int>(CoreErrors::UNKNOWN), false, "HTTP 400 reply without an error code"},
      {"HTML from a proxy", false, "<html><body>Bad gateway</body></html>", 502, "",
       static_cast<int>(CoreErrors::UNKNOWN), true, "HTTP 502 reply without an error code"},
  };
  for (const Case& c : kCases) {
    const Client::AWSError e =
        c.json ? Utils::Json::ParseJsonError(c.body, c.status, nullptr)
               : Query::ParseXmlError(c.body, c.status, &Ec2Lookup);
    EXPECT_EQ(e.GetExceptionName(), c.code) << c.what;
    EXPECT_EQ(e.GetErrorType(), c.type) << c.what;
    EXPECT_EQ(e.ShouldRetry(), c.retryable) << c.what;
    EXPECT_EQ(e.GetMessage(), c.message) << c.what;
    EXPECT_EQ(e.GetResponseCode(), c.status) << c.what;
  }
}

TEST(XmlReaderTest, RefusesDtdsAndReportsMalformedText) {
  const std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
      "<!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
      "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">]>"
      "<Response><Errors><Error><Code>&lol3;</Code></Error></Errors></Response>";
  const auto bomb = Utils::Xml::XmlDocument::CreateFromXmlString(laughs);
  EXPECT_FALSE(bomb.WasParseSuccessful());
  const auto entity = Utils::Xml::XmlDocument::CreateFromXmlString(
      "<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>");
  EXPECT_FALSE(entity.WasParseSuccessful());
  EXPECT_EQ(entity.GetErrorMessage(), "XML reply with a document type declaration");

  const auto external = Utils::Xml::XmlDocument::CreateFromXmlString(
      "<!DOCTYPE r SYSTEM \"http://169.254.169.254/x.dtd\"><r/>");
  EXPECT_FALSE(external.WasParseSuccessful());

  const auto broken = Utils::Xml::XmlDocument::CreateFromXmlString("<a><b></a>");
  EXPECT_FALSE(broken.WasParseSuccessful());
  EXPECT_NE(broken.GetErrorMessage().find("malformed XML reply: "), std::string::npos)
      << broken.GetErrorMessage();
  EXPECT_TRUE(broken.GetRootElement().IsNull());
  EXPECT_EQ(broken.GetRootElement().FirstChild("x").ChildText("y"), "");

  const auto ok = Utils::Xml::XmlDocument::CreateFromXmlString(
      "<a xmlns=\"urn:x\"><b>1</b><c/><b>2<i>3</i></b></a>");
  ASSERT_TRUE(ok.WasParseSuccessful());
  const auto bs = ok.GetRootElement().Children("b");
  ASSERT_EQ(bs.size(), 2u);
  EXPECT_EQ(bs[1].GetText(), "23");
  EXPECT_EQ(ok.GetRootElement().FirstChild().NextNode().GetName(), "c");
}

}  // namespace
}  // namespace Aws

namespace Aws {
namespace {

TEST(ServiceErrorsTest, WireCodesGetTheServiceNumberElseTheCoreOne) {
  struct Case {
    int (*lookup)(const std::string&);
    bool json;
    const char* code;
    int want;
  };
  const Case kCases[] = {
      {&EC2::EC2ErrorForCode, false, "InvalidInstanceID.NotFound", 183},
      {&EC2::EC2ErrorForCode, false, "IncorrectInstanceState", 145},
      {&EC2::EC2ErrorForCode, false, "RequestLimitExceeded", 100},
      {&EC2::EC2ErrorForCode, false, "requestlimitexceeded", 100},
      {&EC2::EC2ErrorForCode, false, "InvalidParameterValue", 6},
      {&CloudFormation::CloudFormationErrorForCode, false, "Throttling", 13},
      {&SSM::SSMErrorForCode, true, "com.amazonaws.ssm#ThrottlingException", 13},
      {&SSM::SSMErrorForCode, true, "InvalidInstanceId", 179},
      {&RDS::RDSErrorForCode, false, "DBInstanceNotFound", 155},
      {&KMS::KMSErrorForCode, true, "NotFoundException", 160},
      {&IAM::IAMErrorForCode, false, "NoSuchEntity", 147},
      {&S3::S3ErrorForCode, false, "NoSuchKey", 133},
      {&EBS::EBSErrorForCode, true, "ConflictException", 130},
      {&RDS::RDSErrorForCode, false, "SomethingNew", 100},
  };
  for (const Case& c : kCases) {
    const std::string code = c.code;
    const Client::AWSError e =
        c.json ? Utils::Json::ParseJsonError("{\"__type\":\"" + code + "\"}", 400, c.lookup)
               : Query::ParseXmlError("<ErrorResponse><Error><Code>" + code +
                                          "</Code></Error></ErrorResponse>",
                                      400, c.lookup);
    EXPECT_EQ(e.GetErrorType(), c.want) << c.code;
    EXPECT_EQ(e.GetExceptionName(), code.substr(code.find('#') + 1)) << c.code;
  }
}

}  // namespace
}  // namespace Aws
