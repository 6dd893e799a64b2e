/*
 * Keeps one set of optional callbacks for the whole process, which callers fill through a
 * reference; with none set, the query answers false and the clear does nothing.
 */
#include "task_center/neighbour_links.h"

namespace task_center
{

NeighbourLinks & GetNeighbourLinks()
{
  static NeighbourLinks links;
  return links;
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
