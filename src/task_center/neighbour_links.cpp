#include "task_center/neighbour_links.h"

namespace task_center
{

NeighbourLinks & GetNeighbourLinks()
{
  static NeighbourLinks links;
  return links;
}

void SetRobotSpeed(double factor)
{
  const NeighbourLinks & links = GetNeighbourLinks();
  if (links.set_robot_speed) {
    links.set_robot_speed(factor);
  }
}

bool RobotInStation()
{
  const NeighbourLinks & links = GetNeighbourLinks();
  return links.robot_in_station ? links.robot_in_station() : false;
}

bool BaseStationInUse()
{
  const NeighbourLinks & links = GetNeighbourLinks();
  return links.base_station_in_use ? links.base_station_in_use() : false;
}

void ClearWaitingWastes()
{
  const NeighbourLinks & links = GetNeighbourLinks();
  if (links.clear_waiting_wastes) {
    links.clear_waiting_wastes();
  }
}

}  // namespace task_center
