// Process entry: creates the four nodes, starts them one after the other on one executor and
// serves until a termination signal kills the process, once what moves the robot is stopped.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <system_error>
#include <thread>

#include <rclcpp/rclcpp.hpp>
#include <velkaron_protocol/srv/robot_info_update.hpp>

#include "cloud/base_station.h"
#include "exception_handle_center/exception_handle_center.h"
#include "exception_handle_center/grpc/error_upload_client.h"
#include "robot/robot.h"
#include "robot/robot_constants.h"
#include "robot/robot_strategy/robot_strategy_center.h"
#include "sensor_detection/sensor_detection_center.h"
#include "task_center/grpc/task_upload.h"
#include "task_center/neighbour_links.h"
#include "task_center/robot_state.h"
#include "task_center/task_center_holders.h"
#include "task_center/task/goal_keeper.h"
#include "task_center/task/goal_registry.h"
#include "task_center/task/actuator_devices.h"
#include "task_center/task_center.h"

namespace
{

constexpr size_t kExecutorThreads = 12;

void FlushStdout()
{
  std::cout.flush();
  std::fflush(stdout);
}

// Detached node threads keep using the process-wide objects, so the process ends without
// running static destructors.
[[noreturn]] void EndProcess(int status)
{
  FlushStdout();
  std::fflush(stderr);
  _exit(status);
}

[[noreturn]] void FailStart()
{
  // stdout stays locked until the process ends, so that the failure is its last line even when
  // a node's thread is still logging.
  flockfile(stdout);
  std::cout << "task center init failed" << std::endl;
  EndProcess(255);
}

// Flushes what was written unless another thread holds stdout: a flush never blocks the end.
void FlushStdoutIfFree()
{
  if (ftrylockfile(stdout) == 0) {
    fflush_unlocked(stdout);
    funlockfile(stdout);
  }
}

// The end of the process by a termination signal is SIGKILL, as the robot's supervisor relies
// on. Before it, what moves the robot is stopped from a thread of its own: the signal handler
// only wakes that thread through a pipe.
constexpr std::chrono::milliseconds kMotionStopLimit{100};
// How long the end of the process waits for the actuator calls of tasks that went.
constexpr std::chrono::seconds kReleasedWorkersLimit{3};
int g_termination_pipe[2] = {-1, -1};

[[noreturn]] void KillProcess()
{
  FlushStdoutIfFree();
  pthread_kill(pthread_self(), SIGKILL);
  for (;;) {
    pause();
  }
}

void TerminationSignalHandler(int)
{
  const int saved_errno = errno;
  const char wake = 1;
  if (g_termination_pipe[1] < 0 ||
    (write(g_termination_pipe[1], &wake, 1) != 1 && errno != EAGAIN))
  {
    KillProcess();  // no thread to wake; a full pipe means it has been woken already
  }
  errno = saved_errno;
}

// Woken by the first termination signal: a cancel for every goal in flight and speed 0, sent
// without waiting for answers; the rest of the bound lets them leave the process; then SIGKILL.
// The stop itself runs apart, so whatever it may wait for cannot hold the end back.
[[noreturn]] void StopMotionThenKill()
{
  char wake = 0;
  while (read(g_termination_pipe[0], &wake, 1) < 0 && errno == EINTR) {
  }
  const auto deadline = std::chrono::steady_clock::now() + kMotionStopLimit;
  std::thread([] {task_center::StopAllMotion();}).detach();
  std::this_thread::sleep_until(deadline);
  KillProcess();
}

// The pipe and the thread the termination signals wake; false when either cannot be had (the
// signals then end the process at once).
bool StartTerminationStop()
{
  if (pipe2(g_termination_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    return false;
  }
  // The reading end blocks: the thread sleeps until a signal comes.
  const int flags = fcntl(g_termination_pipe[0], F_GETFL);
  if (flags < 0 || fcntl(g_termination_pipe[0], F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return false;
  }
  try {
    std::thread(StopMotionThenKill).detach();
  } catch (const std::system_error &) {
    return false;
  }
  return true;
}

template <typename StartFn>
void StartOrFail(const char * what, StartFn start)
{
  bool started = false;
  try {
    started = start();
  } catch (const std::exception & e) {
    RCLCPP_ERROR(rclcpp::get_logger("velkaron_task_center"), "%s raised: %s", what, e.what());
  }
  if (!started) {
    FailStart();
  }
}

}  // namespace

int main(int argc, char ** argv)
{
  // Line buffering, so that what was written is out before a SIGKILL.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  // A malformed --ros-args part or parameter file ends the start like any other failure; the
  // error names the argument or the file.
  StartOrFail("ROS initialisation", [argc, argv] {
    rclcpp::init(argc, argv, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::All);
    return true;
  });

  // The scheduler and the request handlers ask the base-station lease client.
  task_center::GetNeighbourLinks().base_station_in_use =
    velkaron_base_station_manager::BaseStationInUse;

  // What the process keeps for its life, made once here and handed to its users.
  std::shared_ptr<task_center::TaskRecordOutbox> task_records;
  std::shared_ptr<common_util::RecordOutbox> error_reports;
  // The keeper of the process's goals (the links in flight and the goals let go), before any
  // node may make a goal link.
  const auto goal_keeper = std::make_shared<task_center::GoalKeeper>();
  task_center::g_goal_keeper.Set(goal_keeper);
  // The actuator devices (their order of calls, their records of what may be on, the threads of
  // released workers), before any node may make an actuator worker.
  const auto actuator_devices = std::make_shared<task_center::ActuatorDevices>();
  task_center::g_actuator_devices.Set(actuator_devices);
  StartOrFail("Creating the record outboxes", [&task_records, &error_reports] {
    task_records = std::make_shared<task_center::TaskRecordOutbox>(
      task_center::ProcessTaskRecordOutboxSettings());
    error_reports = std::make_shared<common_util::RecordOutbox>(
      exception_handle_center::ErrorReportOutboxSettings(
        rclcpp::get_logger(exception_handle_center::kNodeName)));
    return true;
  });

  StartOrFail("Creating the nodes", [&task_records, &error_reports] {
    task_center::SetTaskCenterInstance(
      std::make_shared<task_center::TaskCenter>(rclcpp::NodeOptions(), task_records));
    robot::g_robot.Set(std::make_shared<robot::Robot>());
    // Tasks reach the robot monitor only through the robot state.
    task_center::SetRobotState(robot::g_robot.Get());
    robot::g_robot_strategy_center.Set(std::make_shared<robot::RobotStrategyCenter>());
    exception_handle_center::SetExceptionHandleCenterInstance(
      std::make_shared<exception_handle_center::ExceptionHandleCenter>(rclcpp::NodeOptions(),
      error_reports));
    sensor_detection::g_sensor_detection_center.Set(
      std::make_shared<sensor_detection::SensorDetectionCenter>());
    return true;
  });

  auto executor = std::make_shared<rclcpp::executors::MultiThreadedExecutor>(
    rclcpp::ExecutorOptions(), kExecutorThreads, true, std::chrono::nanoseconds(-1));
  executor->add_node(task_center::TaskCenterInstance()->get_node_base_interface(), true);
  executor->add_node(robot::g_robot.Get(), true);
  executor->add_node(
    exception_handle_center::ExceptionHandleCenterInstance()->get_node_base_interface(), true);
  executor->add_node(
    sensor_detection::g_sensor_detection_center.Get()->get_node_base_interface(), true);

  StartOrFail("Task center start", [] {return task_center::TaskCenterInstance()->Init();});
  StartOrFail("Robot monitor start", [] {return robot::g_robot.Get()->Init();});
  StartOrFail("Exception handle center start",
    [] {return exception_handle_center::ExceptionHandleCenterInstance()->Init();});
  StartOrFail("Sensor detection center start",
    [] {return sensor_detection::g_sensor_detection_center.Get()->Init();});

  if (!StartTerminationStop()) {
    g_termination_pipe[1] = -1;
    RCLCPP_WARN(rclcpp::get_logger("velkaron_task_center"),
      "no thread to stop the robot on a termination signal: it ends the process at once");
  }
  std::signal(SIGINT, TerminationSignalHandler);
  std::signal(SIGTERM, TerminationSignalHandler);

  using RobotInfoUpdate = velkaron_protocol::srv::RobotInfoUpdate;
  rclcpp::Service<RobotInfoUpdate>::SharedPtr robot_info_service;
  StartOrFail("Creating the robot_info_update service", [&robot_info_service] {
    std::shared_ptr<robot::Robot> robot_node = robot::g_robot.Get();
    robot_info_service = robot_node->create_service<RobotInfoUpdate>(
      robot::ServiceRobotInfoUpdate,
      [robot_node](const std::shared_ptr<RobotInfoUpdate::Request> request,
      std::shared_ptr<RobotInfoUpdate::Response> response) {
        robot_node->HandlerRobotUpdateInfo(request, response);
      });
    return true;
  });

  std::cout << "after do_task register" << std::endl;

  executor->spin();

  rclcpp::shutdown(nullptr, "user called rclcpp::shutdown()");
  robot_info_service.reset();
  executor.reset();
  // The last switch-offs of tasks that went may still be under way.
  actuator_devices->JoinReleased(kReleasedWorkersLimit);
  EndProcess(0);
}
