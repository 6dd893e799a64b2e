#ifndef TASK_CENTER_TASK_CENTER_HOLDERS_H
#define TASK_CENTER_TASK_CENTER_HOLDERS_H

#include <memory>

#include "common_util/instance_holder.h"

namespace task_center
{

class ParamManager;
class ClientManager;
class WasteManager;
class TaskUploadClient;
class GoalKeeper;
class ActuatorDevices;

// Process-wide services of the task center, empty until the node fills them: the first three
// when it is configured, the upload client when it is activated. Read from many threads while
// the node (or a test) sets and clears them.
inline common_util::InstanceHolder<ParamManager> g_param_manager;
inline common_util::InstanceHolder<ClientManager> g_client_manager;
inline common_util::InstanceHolder<WasteManager> g_waste_manager;
inline common_util::InstanceHolder<TaskUploadClient> g_task_upload_client;
// The keeper of the process's goals (the links in flight and the goals let go): made where the
// process starts, before any node, and handed to the goal links through here; a task center
// configured without one fails its configuration.
inline common_util::InstanceHolder<GoalKeeper> g_goal_keeper;
// The process's actuator devices (each device's order of calls and record of what may be on, the
// threads of released workers): made where the process starts, before any node, and handed to
// the actuator workers through here; a task center configured without them fails its
// configuration, and a worker made without them sends nothing.
inline common_util::InstanceHolder<ActuatorDevices> g_actuator_devices;

}  // namespace task_center

#endif  // TASK_CENTER_TASK_CENTER_HOLDERS_H
