#include "kavix/cloud/connectors/azure/template_inliner.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velantra::kavix::cloud::azure {
namespace {

using base::ErrorProto;

struct InlineCase {
  std::string name;
  std::string printed;
  std::string template_text;
  bool ok;
  std::string body;
};

TEST(TemplateInlinerTest, Table) {
  const std::string m(kInlinedTemplate);
  const std::vector<InlineCase> cases = {
      {"marker replaced with its quotes", R"({"p":{"template":")" + m + R"("}})",
       "{\"a\": 1}\n", true, "{\"p\":{\"template\":{\"a\": 1}\n}}"},
      {"three characters after the marker suffice", R"({"t":")" + m + R"("}})",
       "[]", true, R"({"t":[]}})"},
      {"marker missing", R"({"template":"x"})", "{}", false, ""},
      {"marker at the start", m + R"("}}})", "{}", false, ""},
      {"marker too near the end", R"({"t":")" + m + R"("})", "{}", false, ""},
      {"marker not quoted", R"({"t":"x)" + m + R"("}})", "{}", false, ""},
      {"empty template", R"({"t":")" + m + R"("}})", "", false, ""},
      {"marker twice", R"({"v":")" + m + R"(","t":")" + m + R"("}})", "{}",
       false, ""},
  };
  for (const InlineCase& c : cases) {
    std::string body = "untouched";
    const base::Error error = InlineTemplate(c.printed, c.template_text, &body);
    EXPECT_EQ(error.type() == ErrorProto::kNoError, c.ok)
        << c.name << ": " << error;
    EXPECT_EQ(body, c.ok ? c.body : "untouched") << c.name;
    if (!c.ok) {
      EXPECT_EQ(error.type(), ErrorProto::kInvalidRequest) << c.name;
    }
  }
}

TEST(TemplateInlinerTest, ParameterValueHoldingTheMarkerIsRefused) {
  for (const std::string& value :
       {std::string(kInlinedTemplate), "a" + std::string(kInlinedTemplate) + "b"}) {
    CreateDeploymentRequest request;
    request.mutable_properties()->set_template_(std::string(kInlinedTemplate));
    request.mutable_properties()->mutable_parameters()->mutable_vmsize()->set_value(
        value);
    std::string body;
    EXPECT_EQ(BuildDeploymentBody(request, "{}", &body).type(),
              ErrorProto::kInvalidRequest);
    EXPECT_TRUE(body.empty());

    CreateClonedVMRequest cloned;
    cloned.mutable_properties()->set_template_(std::string(kInlinedTemplate));
    cloned.mutable_properties()->mutable_parameters()->mutable_vmname()->set_value(
        value);
    EXPECT_EQ(BuildDeploymentBody(cloned, "{}", &body).type(),
              ErrorProto::kInvalidRequest);
  }
}

TEST(TemplateInlinerTest, RequestWithoutTheMarkerIsRefused) {
  CreateDeploymentRequest request;
  request.mutable_properties()->set_mode("Incremental");
  std::string body;
  EXPECT_EQ(BuildDeploymentBody(request, "{}", &body).type(),
            ErrorProto::kInvalidRequest);
  request.mutable_properties()->set_template_(std::string(kInlinedTemplate));
  ASSERT_EQ(BuildDeploymentBody(request, "{}", &body).type(),
            ErrorProto::kNoError);
  EXPECT_EQ(body, R"({"properties":{"mode":"Incremental","template":{}}})");
}

TEST(TemplateInlinerTest, ReadTemplateFile) {
  const std::string dir = testing::TempDir();
  const std::string path = dir + "/template_inliner_test.json";
  const std::string bytes = "{\r\n \"x\": \"\xc3\xa9\"\n}\n";
  {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }
  std::string text;
  ASSERT_EQ(ReadTemplateFile(path, &text).type(), ErrorProto::kNoError);
  EXPECT_EQ(text, bytes);

  const std::string empty = dir + "/template_inliner_test_empty.json";
  { std::ofstream out(empty, std::ios::binary); }
  text = "kept";
  EXPECT_EQ(ReadTemplateFile(empty, &text).type(), ErrorProto::kInvalidRequest);
  EXPECT_EQ(ReadTemplateFile(dir + "/no-such-template.json", &text).type(),
            ErrorProto::kInvalidRequest);
  EXPECT_EQ(ReadTemplateFile(dir, &text).type(), ErrorProto::kInvalidRequest);
  EXPECT_EQ(text, "kept");
}

}  // namespace
}  // namespace velantra::kavix::cloud::azure
