// The station visit's record of its work and failures, and the end its failures give it.
#include "task_center/task/station_task_total.h"

#include "task_center/grpc/task_upload.h"
#include "station_visit_shared.h"

namespace task_center
{

void StationVisit::RecordWorkEnd()
{
  // A cancel that came once the line had ended leaves the line's own end in the record.
  const bool cancelled = cancel_requested_ && station_task_->CancelTaken();
  if (station_task_->GetTaskStatus() != TaskStatus::TASK_ERROR) {
    if (cancelled) {
      // Cancelled as asked: not a failure, and the record says it was cancelled.
      if (bs_record_.failmsg().empty()) {
        bs_record_.set_failmsg(name_ + " in-station work cancelled.");
      }
    }
    return;
  }
  std::string what;
  if (cancelled && station_task_->CancelEndUnconfirmed()) {
    // The work stopped as asked; only the station's word on its last exchanges is missing.
    what = name_ + " in-station work cancelled; the station did not confirm its last exchanges.";
  } else {
    // The work failed: the robot still leaves, and the visit then ends in error.
    failed_ = true;
    what = station_task_->errormsg_.empty() ? station_task_->ActuatorErrorMsg() :
      station_task_->errormsg_;
    if (what.empty()) {
      what = errormsg_.empty() ? name_ + " do in-station task error." : errormsg_;
    }
  }
  bs_record_.set_status(1);
  // A station fault recorded first keeps its text.
  if (bs_record_.failmsg().empty()) {
    bs_record_.set_failmsg(what);
  }
}

void StationVisit::EndStop(bool switched_off)
{
  if (!switched_off) {
    failed_ = true;
    const std::string text = name_ + " switch-off before leaving failed, devices may be on.";
    if (bs_record_.status() == 1 && !bs_record_.failmsg().empty()) {
      // What failed first keeps its text; that devices may be on is said beside it.
      bs_record_.set_failmsg(bs_record_.failmsg() + " " + text);
    }
    RecordFailure(text);
  }
  UploadDueRecord();
  SetStepStatus(LEAVE);
}

void StationVisit::UploadDueRecord()
{
  if (!record_due_) {
    return;
  }
  record_due_ = false;
  task_manage::TaskDataManageReq upload;
  upload.set_cmd(task_manage::CMD_UPLOAD_BS_RECORD);
  *upload.mutable_bsrecorddata() = bs_record_;
  UploadTaskRecord(upload);
}

void StationVisit::SetTaskStatus(TaskStatus status)
{
  MoveTask::SetTaskStatus(EndAfterFailures(status));
}

TaskStatus StationVisit::EndAfterFailures(TaskStatus asked)
{
  if (asked != TaskStatus::TASK_OVER && asked != TaskStatus::TASK_CANCEL) {
    return asked;
  }
  // A failure stays a failure when a cancel came too: devices may be on, and the record says so.
  if (!failed_ && !station_fault_) {
    return asked;
  }
  KeepFirstError(name_ + " do in-station task error.");
  return TaskStatus::TASK_ERROR;
}

std::string StationVisit::StationLostText() const
{
  return name_ + " base station lost during in-station work.";
}

void StationVisit::FailAfterApproach(const std::string & text)
{
  station_fault_ = true;
  RecordFailure(text);
}

void StationVisit::FailInStation(const std::string & text)
{
  ReportError(kErrorVisit, "%s", text.c_str());
  failed_ = true;
  RecordFailure(text);
}

void StationVisit::RecordFailure(const std::string & text)
{
  // A note of a cancel is no failure: the failure's text takes its place.
  if (bs_record_.failmsg().empty() || bs_record_.status() != 1) {
    bs_record_.set_failmsg(text);
  }
  bs_record_.set_status(1);
  KeepFirstError(text);
}

void StationVisit::KeepFirstError(const std::string & text)
{
  // The first failure stays the visit's error.
  if (errornum_ == 0) {
    errornum_ = 10004;
    errormsg_ = text;
  }
}

void StationVisit::MarkFailed(const std::string & text)
{
  failed_ = true;
  KeepFirstError(text);
}

}  // namespace task_center
