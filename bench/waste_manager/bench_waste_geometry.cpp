// Selection geometry over 1,000 wastes spread over a 30 m x 30 m floor: the same-circle merge,
// the rotated-rectangle scan, the nearest best working pose and the nearest path point.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "waste_manager/waste_geometry.h"

namespace
{

constexpr int kWastes = 1000;

// Ids run from 0 to count - 1, so no emplace meets a duplicate and the result holds exactly count
// wastes.
task_center::WasteDict MakeWastes(int count)
{
  // The constant seed gives every benchmark here the same wastes on each run, so timings stay
  // comparable; another seed or another order of draws changes the data.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> where(0.0, 30.0);
  std::uniform_int_distribution<int> kind(0, 3);
  task_center::WasteDict wastes;
  for (int id = 0; id < count; ++id) {
    task_center::WasteObject waste;
    waste.kind = kind(random);
    waste.waste_pose.position.x = where(random);
    waste.waste_pose.position.y = where(random);
    // Half a metre lower in x than the waste, so it can fall just off the floor: a waste at x =
    // 0.2 gets -0.3.
    waste.best_work_pose.position.x = waste.waste_pose.position.x - 0.5;
    waste.best_work_pose.position.y = waste.waste_pose.position.y;
    wastes.emplace(id, waste);
  }
  return wastes;
}

void BM_SameCircleMerge(benchmark::State & state)
{
  // Built ahead of the timed loop, so generating the wastes is not measured.
  const auto wastes = MakeWastes(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(task_center::FindSameCircleWastes(wastes, 0.2));
  }
}
BENCHMARK(BM_SameCircleMerge)->Arg(kWastes)->Unit(benchmark::kMicrosecond);

void BM_RotRectScan(benchmark::State & state)
{
  const auto wastes = MakeWastes(static_cast<int>(state.range(0)));
  task_center::RotRect rect;
  rect.center_x = 15.0;
  rect.center_y = 15.0;
  // Tiny against the 900 square metre floor, so nearly all wastes lie outside and the scan mostly
  // times the negative answer.
  rect.width = 1.5;
  rect.length = 3.0;
  rect.angle = 0.7;
  for (auto _ : state) {
    int inside = 0;
    for (const auto & entry : wastes) {
      const auto & p = entry.second.waste_pose.position;
      inside += task_center::IsInRotRect(rect, p.x, p.y) ? 1 : 0;
    }
    // Using the count keeps the compiler from dropping the membership tests.
    benchmark::DoNotOptimize(inside);
  }
}
BENCHMARK(BM_RotRectScan)->Arg(kWastes)->Unit(benchmark::kMicrosecond);

void BM_NearestBestWorkPose(benchmark::State & state)
{
  const auto wastes = MakeWastes(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(task_center::NearestBestWorkPose(wastes, wastes, 15.0, 15.0));
  }
}
BENCHMARK(BM_NearestBestWorkPose)->Arg(kWastes)->Unit(benchmark::kMicrosecond);

void BM_NearestPathPoint(benchmark::State & state)
{
  // A 100 m patrol path with a point every 0.1 m, looked up for every waste.
  task_center::Path2d path(1000);
  for (size_t i = 0; i < path.size(); ++i) {
    // x runs from 0 to 29.97 while y swings between 10 and 20, so the path crosses the whole
    // floor.
    path[i].x = 0.03 * static_cast<double>(i);
    path[i].y = 15.0 + 5.0 * std::sin(0.01 * static_cast<double>(i));
  }
  const auto wastes = MakeWastes(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    int found = 0;
    for (const auto & entry : wastes) {
      const auto & p = entry.second.waste_pose.position;
      // A negative index counts as not found. One iteration covers the lookups of all wastes, so
      // divide the reported time by their number for a single lookup.
      found += task_center::NearestPathPointIndex(path, p.x, p.y) >= 0 ? 1 : 0;
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_NearestPathPoint)->Arg(kWastes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
