#ifndef TASK_CENTER_ERROR_REPORT_H
#define TASK_CENTER_ERROR_REPORT_H

#include <rclcpp/rclcpp.hpp>

namespace task_center
{

// The task center's logger; a logger of the same name while no task center exists.
rclcpp::Logger TaskCenterLogger();

// The error rule of the task center and its tasks: logs "ErrorCode: <code>, <text>" at ERROR
// on the task center's logger, then publishes the code on "exception_handle" when the task
// center is active and the code is listed in error_code_list. Callable from any thread.
void ReportError(int code, const char * format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace task_center

#endif  // TASK_CENTER_ERROR_REPORT_H
