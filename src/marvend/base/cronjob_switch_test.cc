/*
 * Drives the cron-job switch through both flag values and checks the marker file on disk. The
 * first test works on a path in a fresh temporary directory, the second on the real path and only
 * when no marker is there.
 */
#include "marvend/base/cronjob_switch.h"

#include <fstream>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "marvend/base/component_context_testing.h"
#include "marvend/base/flags.h"
#include "marvend/base/marvend_util.h"

namespace velantra::marvend {
namespace {

TEST(CronJobSwitchTest, MarkerFollowsTheFlag) {
  gflags::FlagSaver saver;
  // A writable array, since mkdtemp replaces the X's in place.
  char dir[] = "/tmp/cronjob_switch_testXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string marker = std::string(dir) + "/enabler.txt";

  FLAGS_marvend_enable_cronjob_script = false;
  internal::MaybeEnableMarvendCronJobScript(marker);  // nothing to remove
  EXPECT_FALSE(PathExists(marker));

  FLAGS_marvend_enable_cronjob_script = true;
  internal::MaybeEnableMarvendCronJobScript(marker);
  std::ifstream in(marker);
  const std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content.rfind("This file exists for the sole purpose", 0), 0u);
  // fputs adds no newline, and the text has none at its end.
  EXPECT_NE(content.back(), '\n');

  FLAGS_marvend_enable_cronjob_script = false;
  internal::MaybeEnableMarvendCronJobScript(marker);
  EXPECT_FALSE(PathExists(marker));
  EXPECT_TRUE(RemovePath(dir));
}

TEST(CronJobSwitchTest, FetchesTheConfigurationThroughTheContext) {
  gflags::FlagSaver saver;
  // Off, with no marker at the real path, the switch touches nothing.
  FLAGS_marvend_enable_cronjob_script = false;
  // With the flag off the switch would delete a marker that this host really uses.
  if (PathExists(kCronJobEnablerFilePath)) GTEST_SKIP() << "marker present on this host";
  auto context = std::make_shared<FakeComponentContext>();
  MaybeEnableMarvendCronJobScript(context);
  EXPECT_EQ(context->cluster_config_calls(), 1);
  EXPECT_FALSE(PathExists(kCronJobEnablerFilePath));
}

}  // namespace
}  // namespace velantra::marvend
