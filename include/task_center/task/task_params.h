#ifndef TASK_CENTER_TASK_TASK_PARAMS_H
#define TASK_CENTER_TASK_TASK_PARAMS_H

#include <memory>

#include "task_center/param_manager.h"
#include "task_center/task_center_holders.h"

namespace task_center
{

// The parameter record as tasks read it: the configured one, or one holding the table's
// defaults while none exists. It stays valid while the caller holds it.
inline std::shared_ptr<const ParamManager> ParamsOrDefaults()
{
  std::shared_ptr<const ParamManager> params = g_param_manager.Get();
  return params ? params : ParamManager::Defaults();
}

// A task-center parameter as tasks read it: the configured value, or the table's default while
// no parameter record exists.
template<typename T>
T ParamOr(T ParamManager::* member)
{
  return (*ParamsOrDefaults()).*member;
}

}  // namespace task_center

#endif  // TASK_CENTER_TASK_TASK_PARAMS_H
