#ifndef TASK_CENTER_TASK_TASK_TEXTS_H
#define TASK_CENTER_TASK_TASK_TEXTS_H

#include <cstdint>
#include <string>

namespace task_center
{

// The error texts of a task that refuses a request's model or command.
inline std::string IllegalModelText(int32_t model, int32_t expected)
{
  return "Input modelID " + std::to_string(model) + " illegal, shoule be " +
         std::to_string(expected);
}

inline std::string UnsupportedCmdText(int32_t model, int32_t cmd)
{
  return "ModelId " + std::to_string(model) + " unsupport CMD " + std::to_string(cmd);
}

}  // namespace task_center

#endif  // TASK_CENTER_TASK_TASK_TEXTS_H
