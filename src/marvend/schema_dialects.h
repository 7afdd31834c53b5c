// JSON rules of the storage and service schema files: their dialect and
// the enumerations they write by name. Set by the schema library's start-up.
#pragma once

#include <string>
#include <vector>

namespace velantra::marvend {

void SetServiceSchemaJsonRules();

// The files those rules cover ("marvend/s3_portal/base/s3_metadata.proto").
std::vector<std::string> ServiceSchemaFiles();

}  // namespace velantra::marvend
