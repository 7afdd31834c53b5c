#pragma once

// Settings and small helpers of the GCP connector: the hosts it talks to
// (public Google API hosts by default), the factor on its waits, and the
// conversions the GCP cluster operations apply to cloud data.

#include <cstdint>
#include <string>
#include <vector>

#include <gflags/gflags_declare.h>

DECLARE_double(kavix_gcp_connector_wait_scale);
DECLARE_string(kavix_cloud_gcp_compute_host);
DECLARE_string(kavix_cloud_gcp_oauth2_token_url);
DECLARE_string(kavix_cloud_gcp_scope_base_url);
DECLARE_string(kavix_cloud_gcp_resource_manager_host);
DECLARE_string(kavix_cloud_gcp_vpc_access_host);
DECLARE_string(kavix_cloud_gcp_cloud_functions_host);
DECLARE_string(kavix_cloud_gcp_storage_host);

namespace velantra::kavix::cloud::gcp {

// `msecs` times --kavix_gcp_connector_wait_scale, clamped to what a runner
// takes.
int ScaledWaitMsecs(int64_t msecs);

// Every host name the settings above name (for certificates and connect-to
// lists of stand-ins).
std::vector<std::string> ConfiguredHosts();

// The dotted mask of a prefix range "address/prefix" (the address is not
// looked at). A range without exactly one prefix, a prefix that is not a
// decimal number, negative or 32 and above gives "" and, in `error`,
// "Invalid subnet address prefix: " and the range.
std::string ConvertIpv4RangeToSubnetMask(const std::string& range, std::string* error = nullptr);

// "velantra/gcp/images/" and the file name of `image_file_path`; "" with
// `error` set when the path names no file.
std::string GetImageBlobName(const std::string& image_file_path, std::string* error = nullptr);

}  // namespace velantra::kavix::cloud::gcp
