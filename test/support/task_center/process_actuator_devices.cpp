// Every test program that hosts a task center has the process's actuator devices, made when the
// program starts, as the controller's entry makes them. The workers the last test released end
// their last calls before the program does, as the controller's own exit waits for them: none is
// left running, nor unjoined, at the end. One still in a call after the bound fails the program,
// which then ends without waiting for it.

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
    const bool joined = devices_->JoinReleased(std::chrono::seconds(30));
    EXPECT_TRUE(joined)
      << "a released actuator worker is still in a call at the end of the program";
    task_center::g_actuator_devices.Set(nullptr);
    if (!joined) {
      // The devices' end joins the workers they own, and the one still in a call may wait out
      // a reply time-out of any length: they are kept for the rest of the program instead, so it
      // ends now, failed.
      static_cast<void>(new std::shared_ptr<task_center::ActuatorDevices>(std::move(devices_)));
    }
    devices_.reset();
  }

private:
  std::shared_ptr<task_center::ActuatorDevices> devices_;
};

const ::testing::Environment * const kProcessActuatorDevices =
  ::testing::AddGlobalTestEnvironment(new ProcessActuatorDevices);

}  // namespace
}  // namespace velkaron_test
