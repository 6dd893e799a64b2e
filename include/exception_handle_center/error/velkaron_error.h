#ifndef EXCEPTION_HANDLE_CENTER_ERROR_VELKARON_ERROR_H
#define EXCEPTION_HANDLE_CENTER_ERROR_VELKARON_ERROR_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <rclcpp_lifecycle/lifecycle_node.hpp>

#include "exception_handle_center/recovery_condition.h"

namespace exception_handle_center
{

// What the node is configured to do for one error number; immutable once made.
class VelkaronError : public std::enable_shared_from_this<VelkaronError>
{
public:
  // Declares the error's parameters on the node ("<n>_need_speak" and so on) and reads them; its
  // recovery conditions read the subscribers of `holder`.
  VelkaronError(int32_t number, const std::shared_ptr<rclcpp_lifecycle::LifecycleNode> & node,
    TopicSubManager & holder);

  // True when the error has recovery conditions and every one holds. Without conditions nothing
  // says the error is over (its holds wait for the operator's resume, ErrorManager).
  bool CanRecovery() const;

  int32_t errornum;
  bool need_speak = false;
  bool need_upload = false;
  bool need_pause_task = false;
  bool need_lock_wheel = false;
  std::string speak_content;
  std::string upload_content;
  std::string display_content;
  std::vector<std::shared_ptr<RecoveryConditon>> recovery_conditions;
  int32_t level = 0;
  bool need_return_tmp_point = false;
  bool need_display = false;
  bool need_cancel_cur_task = false;

private:
  rclcpp::Logger logger_;
};

}  // namespace exception_handle_center

#endif  // EXCEPTION_HANDLE_CENTER_ERROR_VELKARON_ERROR_H
