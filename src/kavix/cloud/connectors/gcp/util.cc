/*
 * Holds the connector's host and wait settings as flags, with small helpers that turn cloud-side
 * text into the form the connector needs. The flags are read at each call, so a test can redirect
 * hosts or shorten waits while the process runs. The parsing helpers report bad input by an empty
 * result and an optional error text.
 */
#include "kavix/cloud/connectors/gcp/util.h"

#include <vector>

#include <gflags/gflags.h>

#include "kavix/cloud/connectors/scaled_wait.h"
#include "open_util/base/string_util.h"

DEFINE_double(kavix_gcp_connector_wait_scale, 1.0,
              "Factor on every wait of the GCP connector (retry delays, polls, reports); "
              "tests against a stand-in set it below 1.");
DEFINE_string(kavix_cloud_gcp_compute_host, "compute.googleapis.com",
              "Host of the GCP Compute REST interface.");
DEFINE_string(kavix_cloud_gcp_oauth2_token_url, "https://accounts.google.com/o/oauth2/token",
              "URL of the GCP OAuth2 token endpoint; also the audience of the login's JWT.");
DEFINE_string(kavix_cloud_gcp_scope_base_url, "https://www.googleapis.com",
              "Scheme and host that prefix the scopes a GCP login asks for.");
DEFINE_string(kavix_cloud_gcp_resource_manager_host, "cloudresourcemanager.googleapis.com",
              "Host of the GCP Cloud Resource Manager interface.");
DEFINE_string(kavix_cloud_gcp_vpc_access_host, "vpcaccess.googleapis.com",
              "Host of the GCP Serverless VPC Access interface.");
DEFINE_string(kavix_cloud_gcp_cloud_functions_host, "cloudfunctions.googleapis.com",
              "Host of the GCP Cloud Functions interface.");
DEFINE_string(kavix_cloud_gcp_storage_host, "storage.googleapis.com",
              "Host of the GCP Cloud Storage interface.");

namespace velantra::kavix::cloud::gcp {

namespace {

constexpr char kImageBlobPrefix[] = "velantra/gcp/images/";

std::string HostOf(const std::string& url) {
  std::string rest = url;
  const size_t scheme = rest.find("://");
  if (scheme != std::string::npos) rest = rest.substr(scheme + 3);
  return rest.substr(0, rest.find_first_of(":/"));
}

// Callers may pass null when the empty result is enough for them.
void SetError(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

}  // namespace

int ScaledWaitMsecs(int64_t msecs) {
  return cloud::ScaledWaitMsecs(msecs, FLAGS_kavix_gcp_connector_wait_scale);
}

// The test environment serves exactly these hosts plus its extras, so a new host flag has to be
// added here as well. Repeated hosts are kept.
std::vector<std::string> ConfiguredHosts() {
  return {FLAGS_kavix_cloud_gcp_compute_host,
          HostOf(FLAGS_kavix_cloud_gcp_oauth2_token_url),
          HostOf(FLAGS_kavix_cloud_gcp_scope_base_url),
          FLAGS_kavix_cloud_gcp_resource_manager_host,
          FLAGS_kavix_cloud_gcp_vpc_access_host,
          FLAGS_kavix_cloud_gcp_cloud_functions_host,
          FLAGS_kavix_cloud_gcp_storage_host};
}

std::string ConvertIpv4RangeToSubnetMask(const std::string& range, std::string* error) {
  // The range comes from the cloud: a bad one is reported, never fatal.
  const std::string invalid = "Invalid subnet address prefix: " + range;
  const std::vector<std::string> parts = Split(range, "/", true, true);
  int32_t prefix = -1;
  // Accepts prefix lengths 0 to 31; 32 is refused.
  if (parts.size() != 2U || parts[1].empty() || !ToInteger<int32_t>(parts[1].c_str(), &prefix) ||
      prefix < 0 || prefix >= 32) {
    SetError(error, invalid);
    return "";
  }
  const uint32_t mask = prefix == 0 ? 0U : ~uint32_t{0} << (32 - prefix);
  return StringPrintf("%u.%u.%u.%u", (mask >> 24) & 0xFFU, (mask >> 16) & 0xFFU,
                      (mask >> 8) & 0xFFU, mask & 0xFFU);
}

std::string GetImageBlobName(const std::string& image_file_path, std::string* error) {
  const std::vector<std::string> parts = Split(image_file_path, "/", true, true);
  // Checked before back(), which is undefined on an empty vector.
  if (parts.empty()) {
    SetError(error, "Image file path names no file: \"" + image_file_path + "\"");
    return "";
  }
  // Only the last path part counts: "a/b/disk.tar.gz" gives "velantra/gcp/images/disk.tar.gz", and
  // files of the same name in different folders share one blob name.
  return kImageBlobPrefix + parts.back();
}

}  // namespace velantra::kavix::cloud::gcp
