/*
 * Keeps a marker file in step with --marvend_enable_cronjob_script: written when the flag is on,
 * removed when it is off. The public function runs the internal one on the fixed path, while a
 * test can pass a path of its own. Failures are logged and not returned to the caller.
 */
#include "marvend/base/cronjob_switch.h"

#include <cstdio>

#include <glog/logging.h>

#include "marvend/base/flags.h"
#include "marvend/base/marvend_util.h"

namespace velantra::marvend {
namespace {

constexpr char kCronJobEnablerFileContent[] =
    "This file exists for the sole purpose of enabling marvend cronjob script "
    "in /etc/cron.hourly/. If this file is present in kCronJobEnablerFilePath, "
    "then the cronjob script is enabled.";

}  // namespace

namespace internal {

void MaybeEnableMarvendCronJobScript(const std::string& marker_path) {
  if (!FLAGS_marvend_enable_cronjob_script) {
    if (PathExists(marker_path) && !RemovePath(marker_path)) {
      LOG(ERROR) << "[MARVEND-CRONJOB]"
                 << "Failed to remove cronjob enabler file. Please remove "
                 << "manually using the command 'rm " << marker_path << "'";
    }
    return;
  }
  // A failed open needs no branch of its own: the check below warns if no marker is there.
  if (FILE* file = fopen(marker_path.c_str(), "w")) {
    fputs(kCronJobEnablerFileContent, file);
    fclose(file);
  }
  if (!PathExists(marker_path)) {
    LOG(WARNING) << "[MARVEND-CRONJOB]" << "Failed to add CronJob enabler file.";
  }
}

}  // namespace internal

void MaybeEnableMarvendCronJobScript(std::shared_ptr<const ComponentContext> context) {
  // Holds the current configuration alive while the switch runs.
  const auto cluster_config = context->cluster_config();
  internal::MaybeEnableMarvendCronJobScript(kCronJobEnablerFilePath);
}

}  // namespace velantra::marvend
