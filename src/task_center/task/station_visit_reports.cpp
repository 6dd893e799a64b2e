// The station visit's handling of the station's reports and of a lost lease.
#include "task_center/task/station_task_total.h"

#include <mutex>
#include <string>

#include "mqtt/station_json.h"
#include "station_visit_shared.h"

namespace task_center
{

bool StationVisit::BaseStationInvalidCb()
{
  RCLCPP_WARN(TaskCenterLogger(), "base station invalid, try cancel task");
  // Judged as it comes, whenever the visit acts on it (at its next step, or once the robot has
  // checked in): lost before the line ran to its end is a failure. A line cancelled before it
  // began never ran: the station was told nothing of the work.
  if (!station_task_ || !station_task_->RanToItsEnd()) {
    lost_before_line_end_ = true;
  }
  station_error_ = true;
  return true;
}

void StationVisit::MessageArrived(mqtt::const_message_ptr message)
{
  if (!report_listening_ || !message || message->get_topic() != report_topic_) {
    return;
  }
  const std::string & payload = message->get_payload_str();
  RCLCPP_INFO(TaskCenterLogger(), "%s Topic: %s", name_.c_str(), message->get_topic().c_str());
  RCLCPP_INFO(TaskCenterLogger(), "%s Message: %s", name_.c_str(), payload.c_str());
  velkaron_base_station_mqtt::StationReport report;
  if (!velkaron_mqtt::StationJsonToMessage(payload, &report)) {
    ReportError(kErrorReportUnreadable, "Rsp with unknow type message");
    return;
  }
  int finding = 0;
  std::string material;
  const auto & tag = param_.supply_tag;
  const bool deep = tag == DEEP_SELF_CLEAN_INSERT || tag == DEEP_SELF_CLEAN_FINAL;
  const auto & consumables = report.consumables_state();
  if (report.abnormal_info().emergency_stop() != 0) {
    finding = 1;
  } else if (consumables.tap_water() != 0 && NeedsWater()) {
    material = "tap_water";
  } else if (consumables.disinfectant_tables() != 0 && NeedsTablets()) {
    material = "disinfectant";
  } else if (consumables.dust_bag() != 0 && station_task_ && station_task_->DustBagInUse()) {
    material = "dust_bag";
  } else if (report.state_info().work_state().manual_charge_state() != 0 &&
    (deep || tag == SUPPLY_PURE_CHARGE))
  {
    material = "manual_charge";
  }
  if (finding == 0 && material.empty()) {
    return;
  }
  if (!report_listening_.exchange(false)) {
    return;  // another report was first
  }
  {
    std::lock_guard<std::mutex> lock(report_mutex_);
    pending_material_ = material;
  }
  // Acted on by the step machine, under the task-center mutex.
  pending_report_ = finding == 1 ? 1 : 2;
}

void StationVisit::ActOnReport()
{
  const int finding = pending_report_.exchange(0);
  if (finding == 0) {
    return;
  }
  SetStationErrorFlag();
  if (finding == 1) {
    StationEmergencyHandle();
    return;
  }
  std::string material;
  {
    std::lock_guard<std::mutex> lock(report_mutex_);
    material = pending_material_;
  }
  MatiralErrorHandle(material);
}

void StationVisit::StationEmergencyHandle()
{
  const int step = step_.load();
  switch (step) {
    case CONNECT:
    case SET_UP:
      EndFromOutside();
      Fail(10004, "station happen emergency, station task stop prepare", kErrorEmergencyPrepare);
      return;
    case APPROACH:
    case WAIT_WATER:
      EndFromOutside();
      if (step == APPROACH) {
        CancelDrive();
      }
      Fail(10004, "station happen emergency, station task stop goback", kErrorEmergencyGoBack);
      return;
    case ALIGN:
    case CHECK_IN:
    case BACK_OFF:
      async_error_ = true;
      FailAfterApproach("station happen emergency, station task stop goback");
      return;
    case START_WORK:
    case WORK:
      ReportError(kErrorEmergencyWork, "station happen emergency, station task try stop work");
      if (!CancelSubTask()) {
        async_error_ = true;
      }
      FailAfterApproach("station happen emergency, station task try stop work");
      return;
    default:
      ReportError(kErrorEmergencyOver, "station happen emergency, but station task is over");
      return;
  }
}

void StationVisit::MatiralErrorHandle(const std::string & material)
{
  const int step = step_.load();
  const std::string text = "station matirial " + material +
    " happen error, stop station task, station total task step : " + std::to_string(step);
  switch (step) {
    case CONNECT:
    case SET_UP:
    case APPROACH:
    case WAIT_WATER:
      EndFromOutside();
      if (step == APPROACH) {
        CancelDrive();
      }
      // Before the robot reached the station nothing was supplied: the visit failed.
      Fail(10004, text, kErrorMaterial);
      return;
    case ALIGN:
    case CHECK_IN:
    case BACK_OFF:
      async_error_ = true;
      break;
    case START_WORK:
    case WORK:
      if (!CancelSubTask()) {
        async_error_ = true;
      }
      break;
    default:
      return;
  }
  FailAfterApproach(text);
  ReportError(kErrorMaterial, "%s", text.c_str());
}

}  // namespace task_center
