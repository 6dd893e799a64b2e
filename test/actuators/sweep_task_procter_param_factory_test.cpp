/*
 * Checks the actuator request that the factory builds for each kind of work from the zone's clean
 * levels and the current settings. The fixture first loads known duties into a fresh parameter
 * record, then the table test fills a zone, asks the shared factory for a request and compares it
 * channel by channel. Because the factory reads the settings while building, they must be in place
 * before the call. Self-cleaning has a test of its own, since its switch and timeout have no
 * column in the table.
 */
#include "task_center/task/sweep_task_procter_param_factory.h"

#include <gtest/gtest.h>

#include "support/task_center/setting_changes.h"
#include "task_center/param_manager.h"

namespace velkaron_test {
namespace {

using task_center::SweepTaskProcterParamFactory;
using Request = SweepTaskProcterParamFactory::Request;

// Expected command and duty of one motor. They are checked separately because a channel can be off
// and still carry a duty, or be on with duty 0.
struct Channel {
  int32_t cmd;
  int32_t duty;
};

// The rows fill this struct by position, so reordering or inserting a field shifts the values of
// every row.
struct FactoryCase {
  const char* name;
  int type;
  int sweep, vacuum, mop;
  // Goes into the settings in SetUp, not into the zone. For ordinary cleaning, mode 0 goes with
  // roll_mop command 1 and mode 1 with command 3.
  int32_t roll_direct_mode;
  int32_t operate_type;
  Channel main_swp, side_swp, roll_mop, mop_pump, squeegee_fan, dust_tank_fan;
  // Only the command of a lift is compared, so these are plain numbers rather than channels.
  int32_t swp_lift, mop_lift, squeegee_lift;
};

// Found by GoogleTest through argument-dependent lookup; without it a failing case would print its
// parameter as raw bytes.
void PrintTo(const FactoryCase& c, std::ostream* os) { *os << c.name; }

class FactoryTable : public ::testing::TestWithParam<FactoryCase> {
 protected:
  void SetUp() override {
    // The fresh record must be in use before the calls to Set below, which write the test's values
    // into it.
    settings_.Use(std::make_shared<task_center::ParamManager>(nullptr));
    // Levels 1, 2 and 3 select soft, standard and strong, so sweep level 2 expects a main_swp duty
    // of 40. The edge brush has one standard value here, which is why a soft sweep still expects
    // 60.
    settings_.Set(&task_center::ParamManager::soft_main_swp, 30);
    settings_.Set(&task_center::ParamManager::standard_main_swp, 40);
    settings_.Set(&task_center::ParamManager::strong_main_swp, 50);
    settings_.Set(&task_center::ParamManager::standard_edge_swp, 60);
    settings_.Set(&task_center::ParamManager::soft_squeegee_fan, 20);
    settings_.Set(&task_center::ParamManager::standard_squeegee_fan, 30);
    settings_.Set(&task_center::ParamManager::strong_squeegee_fan, 50);
    settings_.Set(&task_center::ParamManager::soft_dust_tank_fan, 70);
    settings_.Set(&task_center::ParamManager::standard_dust_tank_fan, 80);
    settings_.Set(&task_center::ParamManager::strong_dust_tank_fan, 100);
    settings_.Set(&task_center::ParamManager::soft_roll_mop, 30);
    settings_.Set(&task_center::ParamManager::standard_roll_mop, 40);
    settings_.Set(&task_center::ParamManager::strong_roll_mop, 50);
    settings_.Set(&task_center::ParamManager::soft_mop_pump, 15);
    settings_.Set(&task_center::ParamManager::standard_mop_pump, 20);
    settings_.Set(&task_center::ParamManager::strong_mop_pump, 30);
    settings_.Set(&task_center::ParamManager::water_uptake_vacuum_key, 55);
    settings_.Set(&task_center::ParamManager::water_uptake_dust_fan_vacuum, 65);
    settings_.Set(&task_center::ParamManager::reduce_mop_pump, 10);
    settings_.Set(&task_center::ParamManager::sweep_task_self_clean_in_work_timeout, 120);
    settings_.Set(&task_center::ParamManager::roll_direct_mode, GetParam().roll_direct_mode);
  }

  // A member rather than a local of SetUp, so the changed settings last until the test body has
  // called the factory.
  velkaron_test::SettingChanges settings_;
};

// The channel name is added to each message because all channels fail on the same two lines.
void ExpectChannel(const velkaron_protocol::msg::MotorCommand& got, Channel want,
                   const char* what) {
  EXPECT_EQ(got.cmd, want.cmd) << what;
  EXPECT_EQ(got.duty, want.duty) << what;
}

TEST_P(FactoryTable, BuildsTheRequestOfEachWork) {
  const auto& c = GetParam();
  task_center::ActionZone zone;
  // The casts let a row pass a level outside the enum, such as mop 7.
  zone.set_sweep(static_cast<task_center::EnumCleanType>(c.sweep));
  zone.set_vacuum(static_cast<task_center::EnumCleanType>(c.vacuum));
  zone.set_mop(static_cast<task_center::EnumCleanType>(c.mop));
  const Request r =
      SweepTaskProcterParamFactory::GetInstance()->GeneralSweepTaskProcterParam(c.type, zone);
  EXPECT_EQ(r.operate_type, c.operate_type);
  ExpectChannel(r.main_swp, c.main_swp, "main_swp");
  ExpectChannel(r.side_swp, c.side_swp, "side_swp");
  ExpectChannel(r.roll_mop, c.roll_mop, "roll_mop");
  ExpectChannel(r.mop_pump, c.mop_pump, "mop_pump");
  ExpectChannel(r.squeegee_fan, c.squeegee_fan, "squeegee_fan");
  ExpectChannel(r.dust_tank_fan, c.dust_tank_fan, "dust_tank_fan");
  EXPECT_EQ(r.swp_lift.cmd, c.swp_lift);
  EXPECT_EQ(r.mop_lift.cmd, c.mop_lift);
  EXPECT_EQ(r.squeegee_lift.cmd, c.squeegee_lift);
}

constexpr Channel kOff{0, 0};

// In clean_standard every level is 2, giving duties 40, 60, 40, 20, 30 and 80. Mop level 7 still
// switches on the roller, the pump and the lift, but with duty 0. Water uptake takes its two fan
// duties, 55 and 65, from its own settings, whatever the vacuum level. The row
// stop_water_roller_keeps_brush_duty expects main_swp {0, 40}: command off, duty kept. An unknown
// type such as 99 expects everything off even at level 3.
INSTANTIATE_TEST_SUITE_P(
    Works, FactoryTable,
    ::testing::Values(
        FactoryCase{"clean_standard", 0, 2, 2, 2, 0, 0, {1, 40}, {1, 60}, {1, 40}, {1, 20},
                    {1, 30}, {1, 80}, 1, 1, 1},
        FactoryCase{"clean_soft_sweep_keeps_standard_edge", 0, 1, 0, 0, 0, 0, {1, 30}, {1, 60},
                    kOff, kOff, kOff, kOff, 1, 0, 0},
        FactoryCase{"clean_all_off", 0, 0, 0, 0, 0, 0, kOff, kOff, kOff, kOff, kOff, kOff, 0, 0,
                    0},
        FactoryCase{"clean_level_out_of_range", 0, 0, 0, 7, 1, 0, kOff, kOff, {3, 0}, {1, 0},
                    kOff, kOff, 0, 1, 0},
        FactoryCase{"water_uptake", 2, 3, 1, 2, 0, 0, {1, 50}, kOff, {1, 40}, kOff, {1, 55},
                    {1, 65}, 1, 1, 1},
        FactoryCase{"fan_water_uptake", 3, 3, 3, 3, 0, 0, kOff, kOff, kOff, kOff, {1, 55},
                    {1, 65}, 0, 0, 0},
        FactoryCase{"close", 4, 3, 3, 3, 0, 0, kOff, kOff, kOff, kOff, kOff, kOff, 0, 0, 0},
        FactoryCase{"guard_sweep_always_reverse", 5, 0, 0, 0, 0, 0, kOff, kOff, {3, 50}, kOff,
                    {1, 50}, {1, 100}, 0, 1, 0},
        FactoryCase{"clean_without_water", 6, 2, 0, 2, 0, 12, {1, 40}, {1, 60}, {1, 40}, kOff,
                    kOff, kOff, 1, 1, 0},
        FactoryCase{"dirty_clean", 7, 0, 0, 0, 1, 0, {1, 50}, {1, 60}, {3, 50}, {1, 30},
                    {1, 50}, {1, 100}, 1, 1, 1},
        FactoryCase{"reduce_water", 8, 0, 0, 3, 0, 12, kOff, kOff, kOff, {1, 10}, kOff, kOff,
                    0, 1, 0},
        FactoryCase{"stop_water_roller_keeps_brush_duty", 10, 2, 0, 2, 0, 12, {0, 40}, {1, 60},
                    kOff, kOff, kOff, kOff, 1, 1, 0},
        FactoryCase{"unknown_type_is_all_off", 99, 3, 3, 3, 0, 0, kOff, kOff, kOff, kOff, kOff,
                    kOff, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SweepTaskProcterParamFactory, SelfCleanCarriesItsTimeout) {
  velkaron_test::SettingChanges settings;
  settings.Use(std::make_shared<task_center::ParamManager>(nullptr));
  // Differs from the 120 used by the table's fixture, so the 77 expected below has to come from
  // this setting.
  settings.Set(&task_center::ParamManager::sweep_task_self_clean_in_work_timeout, 77);
  const auto r = SweepTaskProcterParamFactory::GetInstance()->GeneralSweepTaskProcterParam(
      task_center::ASYNC_WORK_SELF_CLEAN, task_center::ActionZone());
  EXPECT_EQ(r.operate_type, 4);
  EXPECT_TRUE(r.self_clean_switch);
  EXPECT_EQ(r.self_clean_timeout, 77);
}

}  // namespace
}  // namespace velkaron_test
