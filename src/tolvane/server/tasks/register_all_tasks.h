// What a server process links to serve every coordination RPC: one call
// that fills the front door's registry, and the controller components
// built from the task classes (the executor, the session tracker and the
// tasks the controller queues itself).
#pragma once

#include <memory>

#include "tolvane/server/controller.h"
#include "tolvane/server/front_door.h"

namespace velantra::tolvane::server {

// Every RPC but GetMaster (the front door's own), plus RegisterSession
// (served by the controller).
void RegisterAllTasks(TaskRegistry* registry);
std::shared_ptr<const TaskRegistry> MakeAllTasksRegistry();

// Sets the task executor and session tracker factories and the keep-alive
// answer, session expiry and data format hooks; leaves hooks already set
// alone.
void SetDefaultTaskComponents(Controller::Components* components);

}  // namespace velantra::tolvane::server
