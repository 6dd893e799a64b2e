/*
 * Planar geometry and classification helpers for wastes, built on Boost.Geometry; they keep no
 * state, so an answer depends on the arguments alone. A class number is turned into a kind, the
 * kind and the arm flag decide the arm group, and the pair search only joins wastes of the same
 * group. Distances are measured in the ground plane, and height counts only where the pair search
 * tests it. Both nearest searches answer -1 when nothing qualifies, which has to be tested before
 * the result is used as an index or id.
 */
#include "waste_manager/waste_geometry.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <unordered_set>

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/box.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/index/rtree.hpp>

namespace task_center
{

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using Point = bg::model::d2::point_xy<double>;
using Box = bg::model::box<Point>;

namespace
{
// Path points farther than this from the position never count as nearest, metres.
constexpr double kNearestPointReach = 5.0;
// Starting value of both nearest searches, metres. The path search is bounded more tightly by the
// reach above, and the pose search takes its first match at whatever distance.
constexpr double kNearestStart = 1000.0;
// Wastes whose heights differ by this much or more are never one waste, metres.
constexpr double kSameWasteHeightDiff = 0.2;
}  // namespace

WasteObject::WasteObject()
{
  // With x, y and z at zero, w = 1 makes each orientation the identity, a valid rotation, before a
  // pose is filled in.
  waste_pose.orientation.w = 1.0;
  best_work_pose.orientation.w = 1.0;
  best_depart_pose.orientation.w = 1.0;
}

// Upper bounds are inclusive and tested in rising order: 50 gives 0, 51 gives 1, 101 gives 2 and
// 201 gives the never-handled kind; negative numbers fall into kind 0. out_of_range may be null
// and becomes true only above 300, so 250 is never handled yet not out of range.
int32_t WasteKindOfClass(int32_t class_name, bool * out_of_range)
{
  if (out_of_range != nullptr) {
    *out_of_range = class_name > 300;
  }
  if (class_name <= 50) {
    return 0;
  }
  if (class_name <= 100) {
    return 1;
  }
  if (class_name <= 200) {
    return 2;
  }
  return kWasteKindNeverHandled;
}

// Kinds 0 and 1 join only through the flag, so a waste can change group when a best-pose reply
// sets it.
bool InArmGroup(const WasteObject & waste)
{
  return waste.kind >= 2 || waste.must_handled_by_arm_flag;
}

// Turns the offset from the centre back by the angle, in radians. With angle pi/2, length 4 and
// width 2, a point 1.5 above the centre becomes local (1.5, 0) and is inside.
bool IsInRotRect(const RotRect & rect, double x, double y)
{
  const double dx = x - rect.center_x;
  const double dy = y - rect.center_y;
  const double c = std::cos(rect.angle);
  const double s = std::sin(rect.angle);
  // In the rectangle's own frame the test is a box test with the bounds included.
  const Point local(dx * c + dy * s, dy * c - dx * s);
  const Box box(Point(-rect.length / 2, -rect.width / 2), Point(rect.length / 2, rect.width / 2));
  return bg::covered_by(local, box);
}

double PlanarDistance(double ax, double ay, double bx, double by)
{
  return bg::distance(Point(ax, ay), Point(bx, by));
}

// Reports pairs as both ids plus the larger one, which is marked as removed; the dictionary itself
// is not changed. A marked waste starts no search of its own but can still be hit by a later one.
std::vector<SameCirclePair> FindSameCircleWastes(const WasteDict & wastes, double threshold)
{
  // Neighbours come from an R-tree of the positions; each waste's neighbours are then visited
  // in dictionary order, as a scan of the whole dictionary would meet them.
  using Entry = std::pair<Point, size_t>;
  // These pointers lead into wastes, which must not change during the search. The number in each
  // tree entry is a position in this list.
  std::vector<const WasteDict::value_type *> order;
  std::vector<Entry> entries;
  order.reserve(wastes.size());
  entries.reserve(wastes.size());
  for (const auto & entry : wastes) {
    const auto & p = entry.second.waste_pose.position;
    entries.emplace_back(Point(p.x, p.y), order.size());
    order.push_back(&entry);
  }
  const bgi::rtree<Entry, bgi::quadratic<16>> tree(entries.begin(), entries.end());
  // Widened a little: the distance is compared in single precision below.
  const double reach = threshold * (1.0 + 1e-6) + 1e-6;

  std::vector<SameCirclePair> pairs;
  std::unordered_set<int> removed;
  std::vector<Entry> hits;
  for (const auto * a_entry : order) {
    const int a_id = a_entry->first;
    if (removed.count(a_id) != 0) {
      continue;
    }
    const WasteObject & a = a_entry->second;
    const bool a_arm = InArmGroup(a);
    const auto & ap = a.waste_pose.position;
    // The query appends, so old hits must go first. Its box is a square whose corners lie about
    // 1.41 times the reach away, hence the exact distance test below.
    hits.clear();
    tree.query(bgi::intersects(Box(Point(ap.x - reach, ap.y - reach),
      Point(ap.x + reach, ap.y + reach))), std::back_inserter(hits));
    std::sort(hits.begin(), hits.end(),
      [](const Entry & l, const Entry & r) {return l.second < r.second;});
    for (const auto & hit : hits) {
      const int b_id = order[hit.second]->first;
      const WasteObject & b = order[hit.second]->second;
      if (b_id == a_id || InArmGroup(b) != a_arm) {
        continue;
      }
      const auto & bp = b.waste_pose.position;
      if (std::fabs(ap.z - bp.z) >= kSameWasteHeightDiff) {
        continue;
      }
      const float distance = static_cast<float>(PlanarDistance(ap.x, ap.y, bp.x, bp.y));
      // The negated form also rejects a NaN distance; one that compares equal to the threshold is
      // accepted.
      if (!(threshold >= distance)) {
        continue;
      }
      const int larger = std::max(a_id, b_id);
      removed.insert(larger);
      pairs.push_back({a_id, b_id, larger});
    }
  }
  return pairs;
}

// A point exactly at the reach still counts. The strict comparison keeps the earlier point on a
// tie, so distances 2, 1, 1 give index 1.
int NearestPathPointIndex(const Path2d & path, double x, double y)
{
  int index = -1;
  double best = kNearestStart;
  for (size_t i = 0; i < path.size(); ++i) {
    const double distance = PlanarDistance(path[i].x, path[i].y, x, y);
    if (distance <= kNearestPointReach && distance < best) {
      best = distance;
      index = static_cast<int>(i);
    }
  }
  return index;
}

// Takes only the ids from candidates and the poses from wastes, so an outdated pose in candidates
// has no effect and an id gone from wastes is passed over.
int NearestBestWorkPose(const WasteDict & candidates, const WasteDict & wastes, double x, double y)
{
  int best = -1;
  double best_distance = kNearestStart;
  for (const auto & candidate : candidates) {
    const auto found = wastes.find(candidate.first);
    if (found == wastes.end()) {
      continue;
    }
    const auto & pose = found->second.best_work_pose.position;
    const double distance = PlanarDistance(x, y, pose.x, pose.y);
    // best doubles as the mark for nothing found yet, which relies on ids not being negative.
    if (best < 0 || best_distance > distance) {
      best = candidate.first;
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace task_center
