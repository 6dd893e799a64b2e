#ifndef TASK_CENTER_TASK_CENTER_HOLDERS_H
#define TASK_CENTER_TASK_CENTER_HOLDERS_H

#include <memory>

namespace task_center
{

class ParamManager;
class ClientManager;
class WasteManager;
class TaskUploadClient;

// Process-wide services of the task center, empty until the node fills them: the first three
// when it is configured, the upload client when it is activated.
inline std::shared_ptr<ParamManager> g_param_manager;
inline std::shared_ptr<ClientManager> g_client_manager;
inline std::shared_ptr<WasteManager> g_waste_manager;
inline std::shared_ptr<TaskUploadClient> g_task_upload_client;

}  // namespace task_center

#endif  // TASK_CENTER_TASK_CENTER_HOLDERS_H
