#ifndef TASK_CENTER_TASK_SECOND_STATION_TASK_TOTAL_H
#define TASK_CENTER_TASK_SECOND_STATION_TASK_TOTAL_H

#include <cstdint>
#include <memory>
#include <string>

#include "task_center/task/station_task_total.h"

namespace task_center
{

constexpr int kErrorOutStation = 100500149;

// A visit to a second-generation (integrated) base station: the in-station work starts with the
// do-not-out hand-over and the planner drives the robot out of the station (mode 400 by
// out_station_move_dis metres). Every supply tag has its in-station line.
class SecondStationTaskTotal : public StationVisit
{
public:
  SecondStationTaskTotal(
    int32_t model, int32_t cmd, int32_t priority, const StationTaskParam & param,
    std::unique_ptr<velkaron_base_station_manager::BSHandle> handle,
    StationVisitContext context = StationVisit::DefaultContext());

protected:
  std::shared_ptr<StationTaskWithProcter> MakeSubTask(const std::string & station_id) override;
  bool StartInStationWork() override;
  bool StartBackOut(int next) override;

private:
  bool NavOutStation();
};

}  // namespace task_center

#endif  // TASK_CENTER_TASK_SECOND_STATION_TASK_TOTAL_H
