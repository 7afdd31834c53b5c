// ARM template deployments carry their template inline: the request's
// string field `template` holds a marker, the request is printed as JSON,
// and the quoted marker is replaced by the template file's bytes, so that
// the body's "template" key holds the template as a JSON object.
#pragma once

#include <string>
#include <string_view>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"

namespace velantra::kavix::cloud::azure {

inline constexpr std::string_view kInlinedTemplate = "__INLINED_TEMPLATE__";

// Replaces the quoted marker in `printed` (a request printed as JSON) by
// `template_text`, byte for byte. Fails, leaving `body` untouched, when the
// template is empty, when the marker is missing, not quoted or too near
// either end, or when it occurs more than once (a parameter value holding
// it would otherwise take the template's place).
base::Error InlineTemplate(std::string_view printed,
                           std::string_view template_text, std::string* body);

// The PUT body of a deployment: `request`, whose `template` must hold
// kInlinedTemplate, printed as JSON with the template inlined.
base::Error BuildDeploymentBody(const CreateDeploymentRequest& request,
                                std::string_view template_text,
                                std::string* body);
base::Error BuildDeploymentBody(const CreateClonedVMRequest& request,
                                std::string_view template_text,
                                std::string* body);

// Reads a whole template file; an unreadable or empty file is an error.
base::Error ReadTemplateFile(const std::string& path, std::string* text);

}  // namespace velantra::kavix::cloud::azure
