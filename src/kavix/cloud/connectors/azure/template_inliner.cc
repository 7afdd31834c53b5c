#include "kavix/cloud/connectors/azure/template_inliner.h"

#include <fstream>
#include <sstream>

#include "kavix/cloud/connectors/azure/rest_api_printer.h"

namespace velantra::kavix::cloud::azure {

using base::Error;
using base::ErrorProto;

namespace {

Error Invalid(std::string detail) {
  return Error(ErrorProto::kInvalidRequest, std::move(detail));
}

Error BuildBody(const google::protobuf::Message& request,
                const std::string& template_field,
                std::string_view template_text, std::string* body) {
  if (template_field != kInlinedTemplate) {
    return Invalid("Deployment request does not carry the template marker.");
  }
  std::string printed;
  if (!PrintRequestJson(request, &printed)) {
    return Invalid("Unable to print the deployment request as JSON.");
  }
  return InlineTemplate(printed, template_text, body);
}

}  // namespace

Error InlineTemplate(std::string_view printed, std::string_view template_text,
                     std::string* body) {
  if (template_text.empty()) return Invalid("ARM template is empty.");
  const size_t pos = printed.find(kInlinedTemplate);
  if (pos == std::string_view::npos) {
    return Invalid("Template marker not found in the deployment request.");
  }
  const size_t end = pos + kInlinedTemplate.size();
  // The marker's closing quote and at least the two closing braces follow.
  if (pos == 0 || end + 3 > printed.size() || printed[pos - 1] != '"' ||
      printed[end] != '"') {
    return Invalid("Template marker misplaced in the deployment request.");
  }
  if (printed.find(kInlinedTemplate, end) != std::string_view::npos) {
    return Invalid(
        "Template marker found more than once in the deployment request; a "
        "parameter value must not hold it.");
  }
  std::string result;
  result.reserve(printed.size() - kInlinedTemplate.size() - 2 +
                 template_text.size());
  result.append(printed.substr(0, pos - 1));
  result.append(template_text);
  result.append(printed.substr(end + 1));
  *body = std::move(result);
  return Error();
}

Error BuildDeploymentBody(const CreateDeploymentRequest& request,
                          std::string_view template_text, std::string* body) {
  return BuildBody(request, request.properties().template_(), template_text,
                   body);
}

Error BuildDeploymentBody(const CreateClonedVMRequest& request,
                          std::string_view template_text, std::string* body) {
  return BuildBody(request, request.properties().template_(), template_text,
                   body);
}

Error ReadTemplateFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Invalid("Unable to read ARM template " + path);
  std::ostringstream contents;
  contents << in.rdbuf();
  if (in.bad()) return Invalid("Unable to read ARM template " + path);
  std::string read = std::move(contents).str();
  if (read.empty()) return Invalid("ARM template " + path + " is empty.");
  *text = std::move(read);
  return Error();
}

}  // namespace velantra::kavix::cloud::azure
