#pragma once

#include <memory>
#include <string>

#include "marvend/base/component_context.h"

namespace velantra::marvend {

// While this file exists the node's hourly cron-job script runs.
inline constexpr char kCronJobEnablerFilePath[] =
    "/home/velantra/data/marvend/marvend_cronjob_enabler_file.txt";

// Creates or removes the marker file as --marvend_enable_cronjob_script
// says. The file is rewritten on every call while the flag is on.
void MaybeEnableMarvendCronJobScript(std::shared_ptr<const ComponentContext> context);

namespace internal {
void MaybeEnableMarvendCronJobScript(const std::string& marker_path);
}  // namespace internal

}  // namespace velantra::marvend
