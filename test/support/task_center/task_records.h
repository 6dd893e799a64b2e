// The outbox of the task records as a process started afresh makes it, on the process's folder
// (no record an earlier test left there). A test makes one for that folder and hands it to every
// task center and upload client it makes there, so that no two outboxes number one folder at once.
#pragma once

#include <filesystem>
#include <memory>
#include <system_error>

#include "task_center/grpc/task_upload.h"

namespace velkaron_test
{

inline std::shared_ptr<task_center::TaskRecordOutbox> MakeTaskRecords()
{
  const task_center::TaskRecordOutboxSettings settings =
    task_center::ProcessTaskRecordOutboxSettings();
  std::error_code ignored;
  std::filesystem::remove_all(settings.directory, ignored);
  return std::make_shared<task_center::TaskRecordOutbox>(settings);
}

}  // namespace velkaron_test
