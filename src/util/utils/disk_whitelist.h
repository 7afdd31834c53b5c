// Writers of the disk whitelist (disk_whitelist.json: serial → {vendor,
// model, serial, cause}); the disk listing keeps external disks whose
// serial it holds.
#pragma once

#include <string>
#include <vector>

#include "util/utils/err.h"

namespace velantra::utils {

// Nothing with the feature off, an empty vendor, model or serial, or a
// serial already listed.
Err AddDiskIntoWhitelist(const std::string& vendor, const std::string& model,
                         const std::string& serial, const std::string& cause);
Err RemoveDiskFromWhitelist(const std::vector<std::string>& serials);

}  // namespace velantra::utils
