#include "kavix/cloud/connectors/aws/sdk/wire_codec.h"

#include "kavix/cloud/connectors/aws/sdk/aws_http.h"
#include "kavix/cloud/connectors/aws/sdk/xml_reader.h"
#include "util/base/json_util.h"

namespace Aws::Query {

namespace su = Utils::StringUtils;

std::string WithoutCode(int http_status) {
  return "HTTP " + std::to_string(http_status) + " reply without an error code";
}

QueryParams::QueryParams(std::string action, std::string version) {
  params_.emplace_back("Action", std::move(action));
  params_.emplace_back("Version", std::move(version));
}

void QueryParams::Add(std::string name, std::string value) {
  params_.emplace_back(std::move(name), std::move(value));
}

void QueryParams::AddList(const std::string& name,
                          const std::vector<std::string>& values, bool ec2) {
  for (size_t i = 0; i < values.size(); ++i) {
    params_.emplace_back(
        name + (ec2 ? "." : ".member.") + std::to_string(i + 1), values[i]);
  }
}

void QueryParams::AddFilter(const std::string& name,
                            const std::vector<std::string>& values) {
  const std::string prefix = "Filter." + std::to_string(++filters_);
  params_.emplace_back(prefix + ".Name", name);
  AddList(prefix + ".Value", values, /*ec2=*/true);
}

std::string QueryParams::FormBody() const {
  std::string out;
  for (const auto& [name, value] : params_) {
    if (!out.empty()) out += '&';
    out += su::URLEncode(name) + "=" + su::URLEncode(value);
  }
  return out;
}

bool ParseForm(const std::string& body,
               std::vector<std::pair<std::string, std::string>>* out) {
  out->clear();
  size_t start = 0;
  while (start < body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    const std::string pair = body.substr(start, end - start);
    start = end + 1;
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    std::string name, value;
    std::string raw_value = eq == std::string::npos ? "" : pair.substr(eq + 1);
    for (char& c : raw_value) {
      if (c == '+') c = ' ';
    }
    if (!su::URLDecode(pair.substr(0, eq), &name) ||
        !su::URLDecode(raw_value, &value)) {
      return false;
    }
    out->emplace_back(std::move(name), std::move(value));
  }
  return true;
}

Client::AWSError ParseXmlError(const std::string& body, int http_status,
                               int (*service_lookup)(const std::string&)) {
  const auto doc = Utils::Xml::XmlDocument::CreateFromXmlString(body);
  Utils::Xml::XmlNode error;
  std::string request_id;
  if (doc.WasParseSuccessful()) {
    const auto root = doc.GetRootElement();
    if (root.GetName() == "Response") {
      error = root.FirstChild("Errors").FirstChild("Error");
      request_id = root.ChildText("RequestID");
    } else if (root.GetName() == "ErrorResponse") {
      error = root.FirstChild("Error");
      request_id = root.ChildText("RequestId");
    } else if (root.GetName() == "Error") {
      error = root;
      request_id = root.ChildText("RequestId");
    }
  }
  const std::string code = error.ChildText("Code");
  if (code.empty()) {
    return Client::MakeError("", WithoutCode(http_status), http_status, nullptr);
  }
  Client::AWSError e =
      Client::MakeError(code, error.ChildText("Message"), http_status, service_lookup);
  e.SetRequestId(request_id);
  return e;
}

}  // namespace Aws::Query

namespace Aws::Utils::Json {

bool ParseObject(const std::string& text, ::Json::Value* out, std::string* error) {
  if (!velantra::JsonUtil::ConvertStringToJSON(text, out)) {
    *error = "malformed JSON reply";
    return false;
  }
  if (!out->isObject()) {
    *error = "JSON reply is not an object";
    return false;
  }
  return true;
}

std::string WriteCompact(const ::Json::Value& value) {
  return velantra::JsonUtil::ToCompactString(value);
}

Client::AWSError ParseJsonError(const std::string& body, int http_status,
                                int (*service_lookup)(const std::string&)) {
  ::Json::Value v;
  std::string why;
  std::string code, message;
  if (ParseObject(body, &v, &why)) {
    if (v["__type"].isString()) code = v["__type"].asString();
    for (const char* key : {"message", "Message", "errorMessage"}) {
      if (message.empty() && v[key].isString()) message = v[key].asString();
    }
  }
  const size_t hash = code.rfind('#');
  if (hash != std::string::npos) code = code.substr(hash + 1);
  if (code.empty()) {
    return Client::MakeError("", Query::WithoutCode(http_status), http_status, nullptr);
  }
  return Client::MakeError(code, message, http_status, service_lookup);
}

}  // namespace Aws::Utils::Json
