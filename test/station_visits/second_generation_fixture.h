// Visits to a second-generation (integrated) station, leased from the base-station manager on
// 127.0.0.1.

#ifndef TEST_STATION_VISITS_SECOND_GENERATION_FIXTURE_H
#define TEST_STATION_VISITS_SECOND_GENERATION_FIXTURE_H

#include <memory>

#include "station_visits/visit_fixture.h"

namespace station_visits_test
{

// The second generation, on a station leased from the base-station manager on 127.0.0.1.
class SecondGenerationTest : public VisitTest
{
protected:
  void SetUp() override;
  void TearDown() override;

  // Lets a visit held by the test go on and end, through the task center's shutdown when
  // `shutdown`, else on its own; then looks that the station's loss is its end, in the record and
  // the station error flag, and that the robot is not left in the station.
  void ExpectEndedByTheLoss(velkaron_test::LogCapture & log, bool shutdown);

  // A pure-charge visit whose planner holds every goal: the robot reaches the station, which
  // answers the check-in `check_in_ready`, and the planner drives it off the station; the visit
  // holds the drive-off goal it sent.
  void DrivingOff(velkaron_test::LogCapture & log, bool check_in_ready);

  cloud_test::ScriptedStationManager manager_;
  std::unique_ptr<velkaron_test::LoopbackServer> server_;
  std::unique_ptr<velkaron_test::ScriptedStation> integrated_;
};

}  // namespace station_visits_test

#endif  // TEST_STATION_VISITS_SECOND_GENERATION_FIXTURE_H
