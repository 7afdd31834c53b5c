/*
 * Runs internal tasks against a fresh TaskRig per case and judges them by the batches that reach
 * the fake log and by the record left in the Db. The first test covers the stored forms of the two
 * switches; the second takes mastership away before the task runs and expects no written key.
 */
#include "tolvane/server/tasks/data_format_task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "open_util/base/log_capture_testing.h"
#include "tolvane/server/db/db_utils.h"
#include "tolvane/server/tasks/notify_task.h"
#include "tolvane/server/tasks/task_rig_testing.h"

namespace velantra::tolvane::server {
namespace {

using testing::TaskRig;

// These must equal the texts the task logs, since the log capture is searched for them.
constexpr char kNotifications[] = "Enabled new notifications in Tolvane.";
constexpr char kOpClocks[] = "Enabled opclock caching in Tolvane.";

// From each stored form to both switches on, logging each switch it turns.
TEST(DataFormatTaskTest, TurnsBothSwitchesOnOnce) {
  struct Case {
    const char* name;
    bool stored;  // a record exists
    bool notifications, op_clocks;
    bool logs_notifications, logs_op_clocks, writes;
  } cases[] = {
      {"absent", false, false, false, true, true, true},
      {"both off", true, false, false, true, true, true},
      {"notifications only", true, true, false, false, true, true},
      {"op clocks only", true, false, true, true, false, true},
      {"both on", true, true, true, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TaskRig rig;
    const std::string key = DbUtils::GetDbKeyForDataFormatRecord();
    if (c.stored) {
      DbValue value;
      auto* record = value.mutable_data_format_record();
      if (c.notifications) record->set_use_refcounted_notifications(true);
      if (c.op_clocks) record->set_enable_opclock_caching(true);
      rig.host.Put(key, value);
    }
    // Taken after Put, so the keys counted below come from the task's run and not from the setup.
    const size_t before = rig.host.Written().size();
    LogCapture logs;
    rig.RunInternal(std::make_shared<DataFormatTask>(rig.executor.get()));
    // A bool compared with a count: true demands exactly one line, so logging a switch twice fails
    // too.
    EXPECT_EQ(logs.Count(kNotifications), c.logs_notifications);
    EXPECT_EQ(logs.Count(kOpClocks), c.logs_op_clocks);
    const auto keys = rig.WrittenKeysSince(before);
    // With both switches already on, the key must not appear in a written batch at all.
    EXPECT_EQ(std::count(keys.begin(), keys.end(), key), c.writes);
    auto stored = rig.Lookup(key);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->data_format_record().use_refcounted_notifications());
    EXPECT_TRUE(stored->data_format_record().enable_opclock_caching());
  }
}

// Tasks queued while master may run after the lease ran out: they leave
// the work to the next master and the server runs on.
TEST(DataFormatTaskTest, DeposedMasterWritesNothing) {
  struct Case {
    const char* name;
    // A factory, because the task needs the executor of the rig that each pass of the loop builds.
    std::function<TaskInterface::Ptr(TaskExecutor*)> make;
  } cases[] = {
      {"data format", [](TaskExecutor* e) { return std::make_shared<DataFormatTask>(e); }},
      {"notify", [](TaskExecutor* e) { return std::make_shared<NotifyTask>(e, 7, 1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TaskRig rig;
    rig.host.AddSession(7);
    // -1 makes IsMaster() false by the time the task runs.
    rig.host.master_incarnation_id = -1;
    const size_t before = rig.host.Written().size();
    rig.RunInternal(c.make(rig.executor.get()));
    EXPECT_TRUE(rig.WrittenKeysSince(before).empty());
    EXPECT_FALSE(rig.Lookup(DbUtils::GetDbKeyForDataFormatRecord()));
  }
}

}  // namespace
}  // namespace velantra::tolvane::server
