// Every test program that hosts a task center has the process's actuator devices, made when the
// program starts, as the controller's entry makes them. The workers the last test released end
// their last calls before the program does, as the controller's own exit waits for them: none is
// left running, nor unjoined, at the end.

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "task_center/task/actuator_devices.h"
#include "task_center/task_center_holders.h"

namespace velkaron_test
{
namespace
{

class ProcessActuatorDevices : public ::testing::Environment
{
public:
  void SetUp() override
  {
    devices_ = std::make_shared<task_center::ActuatorDevices>();
    task_center::g_actuator_devices.Set(devices_);
  }

  void TearDown() override
  {
    EXPECT_TRUE(devices_->JoinReleased(std::chrono::seconds(30)))
      << "a released actuator worker is still in a call at the end of the program";
    task_center::g_actuator_devices.Set(nullptr);
    devices_.reset();
  }

private:
  std::shared_ptr<task_center::ActuatorDevices> devices_;
};

const ::testing::Environment * const kProcessActuatorDevices =
  ::testing::AddGlobalTestEnvironment(new ProcessActuatorDevices);

}  // namespace
}  // namespace velkaron_test
