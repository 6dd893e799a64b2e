// The current map and the history file: restore at start, switch, set the default map.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common_util/replace_file.h"
#include "map_tree.h"
#include "task_center/log_capture.h"
#include "task_center/map_manager.h"
#include "support/files/immutable_flag.h"
#include "support/ros/blocked_thread.h"
#include "support/ros/wait.h"

namespace task_maps_test
{
namespace
{

using task_center_test::LogCapture;

class MapManagerTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ResetMapTree();
    task_center::CurrentMapId.Set("");
  }
  void TearDown() override {task_center::CurrentMapId.Set("");}

  LogCapture log_;
};

std::string Code(int code) {return "ErrorCode: " + std::to_string(code) + ", ";}

// `text` logged once; an empty `text` means no error at all.
void ExpectLogged(const LogCapture & log, const std::string & text)
{
  if (text.empty()) {
    EXPECT_EQ(0u, log.Count("ErrorCode: ")) << ::testing::PrintToString(log.All());
  } else {
    EXPECT_EQ(1u, log.Count(text)) << ::testing::PrintToString(log.All());
  }
}

std::vector<std::string> PathsOf(const std::string & map_id)
{
  return {MapFolder(map_id) + "/map.pgm", MapFolder(map_id) + "/map.pbstream"};
}

// ---- restore at start ----

struct InitialCase
{
  const char * name;
  std::optional<std::string> history;  // nullopt: no history file
  MapFileSet files;                     // of the map "m1"
  bool result;
  std::string current;
  std::string get_map_id;               // GetMapId of the current id afterwards
  std::string logged;
};

void PrintTo(const InitialCase & c, std::ostream * os) {*os << c.name;}

class InitialMapTable : public MapManagerTest, public ::testing::WithParamInterface<InitialCase> {};

TEST_P(InitialMapTable, RestoresTheHistoryMapOnlyWhenComplete)
{
  const InitialCase & c = GetParam();
  MakeMap("m1", c.files);
  MakeMap("abc");
  if (c.history) {
    WriteHistory(*c.history);
  }

  EXPECT_EQ(c.result, task_center::InitialMap(task_center::CurrentMapId));

  EXPECT_EQ(1u, log_.Count(c.logged)) << ::testing::PrintToString(log_.All());
  EXPECT_EQ(c.current, task_center::CurrentMapId.Get());
  EXPECT_EQ(c.get_map_id, task_center::GetMapId(task_center::CurrentMapId.Get()));
  EXPECT_EQ(c.history, ReadHistory()) << "restoring never writes the history file";
}

INSTANTIATE_TEST_SUITE_P(
  Table, InitialMapTable,
  ::testing::Values(
    InitialCase{"NoHistory", std::nullopt, kCompleteMap, true, "", "", "HistoryMapFile not exist"},
    InitialCase{"CompleteMap", std::string("m1"), kCompleteMap, true, "m1", "m1",
      "Get map data with id : m1"},
    InitialCase{"MapLacksYaml", std::string("m1"), MapFileSet{true, false, true}, false, "", "m1",
      Code(100500045) + "Map data lack something!"},
    InitialCase{"MapLacksState", std::string("m1"), MapFileSet{true, true, false}, false, "", "m1",
      Code(100500045)},
    InitialCase{"BlankHistory", std::string("  \n"), kCompleteMap, false, "", "",
      "history map info empty"},
    InitialCase{"FirstTokenAfterBlanks", std::string("  abc def\n"), kCompleteMap, true, "abc",
      "abc", "Get map data with id : abc"}),
  [](const ::testing::TestParamInfo<InitialCase> & info) {return info.param.name;});

TEST_F(MapManagerTest, InitialMapCreatesAMissingMapDirectory)
{
  fs::remove_all(map_files_test::MapDir());
  EXPECT_TRUE(task_center::InitialMap(task_center::CurrentMapId));
  EXPECT_TRUE(fs::is_directory(map_files_test::MapDir()));
}

TEST_F(MapManagerTest, InitialMapFailsWhenTheMapDirectoryCannotBeMade)
{
  // A file where a folder of the map directory's path belongs.
  const fs::path parent = fs::path(map_files_test::MapDir()).parent_path();
  fs::remove_all(parent);
  std::ofstream(parent.string()) << "x";
  ASSERT_TRUE(fs::is_regular_file(parent));

  EXPECT_FALSE(task_center::InitialMap(task_center::CurrentMapId));
  EXPECT_EQ(1u, log_.Count(Code(100500044) + "boost::filesystem::create map directory failed"));
  fs::remove(parent);
}

// A pipe in the history file's place holds no map id: the restore at start reads none from it and
// goes on, as for any history that names no map, instead of waiting for a writer that never comes
// (the task center would then never finish its start).
TEST_F(MapManagerTest, AHistoryThatIsAPipeDoesNotHoldUpTheStart)
{
  fs::remove(HistoryPath());
  ASSERT_EQ(0, ::mkfifo(HistoryPath().c_str(), 0600));
  const bool blocked = velkaron_test::WaitsForAPipeWriter(HistoryPath(),
      [] {task_center::InitialMap(task_center::CurrentMapId);});
  fs::remove(HistoryPath());
  EXPECT_FALSE(blocked) << "the restore at start waits on the history pipe for a writer";
}

TEST_F(MapManagerTest, HistoryIdThatLeavesTheMapDirectoryIsRefused)
{
  // A complete map where the escaping id would lead.
  MakeMap("../m1");
  WriteHistory("../m1");

  EXPECT_FALSE(task_center::InitialMap(task_center::CurrentMapId));
  EXPECT_EQ("", task_center::CurrentMapId.Get());
  EXPECT_TRUE(task_center::ChangeMap(task_center::CurrentMapId, "../m1").empty());
  EXPECT_FALSE(task_center::map_manager::SetDefaultMap(task_center::CurrentMapId, "a/../m1"));
  EXPECT_EQ("", task_center::CurrentMapId.Get());
  EXPECT_EQ(std::optional<std::string>("../m1"), ReadHistory());
}

// An id that leaves the map directory is no id a request may name: read from the history file it
// names no map either, with a line, instead of being reported as the map in use.
TEST_F(MapManagerTest, HistoryIdThatLeavesTheMapDirectoryNamesNoMap)
{
  WriteHistory("../m1");
  LogCapture log;
  EXPECT_EQ("", task_center::GetMapId(""));
  EXPECT_EQ(1u, log.Count(Code(100500183) + "history map id ../m1 is no folder of the map "
    "directory"));
}

TEST_F(MapManagerTest, HistoryIdThatIsNotUtf8IsRefusedWhenRead)
{
  // Bytes no id of ours has: a stray continuation byte, an overlong slash, a surrogate.
  for (const std::string id : {"m\x80", "m\xc0\xaf", "m\xed\xa0\x80", "m\xf4\x90\x80\x80"}) {
    SCOPED_TRACE(::testing::PrintToString(id));
    MakeMap(id);
    WriteHistory(id);
    LogCapture log;
    EXPECT_FALSE(task_center::InitialMap(task_center::CurrentMapId));
    EXPECT_EQ("", task_center::CurrentMapId.Get());
    EXPECT_EQ("", task_center::GetMapId(""));
    EXPECT_EQ(2u, log.Count(Code(100500183) + "history map id is not UTF-8 text"));
  }
  // Text beyond ASCII is an id like any other.
  MakeMap("карта-1");
  WriteHistory("карта-1");
  EXPECT_TRUE(task_center::InitialMap(task_center::CurrentMapId));
  EXPECT_EQ("карта-1", task_center::CurrentMapId.Get());
}

// ---- switching maps ----

struct ChangeCase
{
  const char * name;
  std::string current_before;
  std::string new_map_id;
  bool switched;               // the two paths are returned
  std::string history_after;
  std::string current_after;
  std::string logged;
};

void PrintTo(const ChangeCase & c, std::ostream * os) {*os << c.name;}

class ChangeMapTable : public MapManagerTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangeMapTable, SwitchesOnlyToCompleteMaps)
{
  const ChangeCase & c = GetParam();
  MakeMap("m1");
  MakeMap("m2");
  MakeMap("m3", MapFileSet{true, true, false});
  WriteHistory("m1");
  task_center::CurrentMapId.Set(c.current_before);

  const std::vector<std::string> paths =
    task_center::ChangeMap(task_center::CurrentMapId, c.new_map_id);

  EXPECT_EQ(c.switched ? PathsOf(c.new_map_id) : std::vector<std::string>{}, paths);
  EXPECT_EQ(std::optional<std::string>(c.history_after), ReadHistory());
  EXPECT_EQ(c.current_after, task_center::CurrentMapId.Get());
  ExpectLogged(log_, c.logged);
}

INSTANTIATE_TEST_SUITE_P(
  Table, ChangeMapTable,
  ::testing::Values(
    ChangeCase{"AlreadyInHistoryLeavesEmptyCurrent", "", "m1", true, "m1", "",
      "don't need to change map data, map_id : m1"},
    ChangeCase{"AlreadyInHistoryMendsAStaleCurrent", "m2", "m1", true, "m1", "m1",
      "don't need to change map data, map_id : m1"},
    ChangeCase{"OtherMapIsRecorded", "m1", "m2", true, "m2", "m2", ""},
    ChangeCase{"MissingFileChangesNothing", "m1", "m3", false, "m1", "m1",
      Code(100500046) + "New map data is not exist!"},
    ChangeCase{"EmptyIdChangesNothing", "m1", "", false, "m1", "m1", Code(100500046)},
    ChangeCase{"SlashInIdIsRefused", "m1", "m1/..", false, "m1", "m1", Code(100500161)}),
  [](const ::testing::TestParamInfo<ChangeCase> & info) {return info.param.name;});

TEST_F(MapManagerTest, ChangeMapWritesTheIdWithoutLineEnd)
{
  MakeMap("m2");
  ASSERT_EQ(PathsOf("m2"), task_center::ChangeMap(task_center::CurrentMapId, "m2"));
  EXPECT_EQ(std::optional<std::string>("m2"), ReadHistory());
  EXPECT_EQ("m2", task_center::GetMapId(""));
}

TEST_F(MapManagerTest, ChangeMapSwitchesAndReportsWhenTheHistoryCannotBeWritten)
{
  MakeMap("m2");
  fs::create_directories(HistoryPath() + "/blocked");

  EXPECT_EQ(PathsOf("m2"), task_center::ChangeMap(task_center::CurrentMapId, "m2"));
  EXPECT_EQ("m2", task_center::CurrentMapId.Get());
  EXPECT_EQ(1u, log_.Count(Code(100500181) + "write history map file"));
}

// ---- default map and history writes ----

struct DefaultCase
{
  const char * name;
  std::string new_map_id;
  bool history_blocked;  // the history path is a folder, so no write can succeed
  bool result;
  std::optional<std::string> history_after;
  std::string current_after;
  std::string logged;
};

void PrintTo(const DefaultCase & c, std::ostream * os) {*os << c.name;}

class SetDefaultMapTable : public MapManagerTest, public ::testing::WithParamInterface<DefaultCase>
{};

TEST_P(SetDefaultMapTable, RecordsThenSwitches)
{
  const DefaultCase & c = GetParam();
  MakeMap("m1");
  MakeMap("m2");
  MakeMap("m3", MapFileSet{true, false, true});
  if (c.history_blocked) {
    fs::create_directories(HistoryPath() + "/blocked");
  } else {
    WriteHistory("m1");
  }
  task_center::CurrentMapId.Set("m1");

  EXPECT_EQ(c.result,
    task_center::map_manager::SetDefaultMap(task_center::CurrentMapId, c.new_map_id));

  EXPECT_EQ(c.history_after, ReadHistory());
  EXPECT_EQ(c.current_after, task_center::CurrentMapId.Get());
  ExpectLogged(log_, c.logged);
}

INSTANTIATE_TEST_SUITE_P(
  Table, SetDefaultMapTable,
  ::testing::Values(
    DefaultCase{"CompleteMap", "m2", false, true, std::string("m2"), "m2", ""},
    DefaultCase{"SameMapAgain", "m1", false, true, std::string("m1"), "m1", ""},
    DefaultCase{"MapLacksYaml", "m3", false, false, std::string("m1"), "m1",
      Code(100500048) + "New default map data is not exist, set default map failed!"},
    DefaultCase{"HistoryNotWritable", "m2", true, false, std::nullopt, "m1",
      Code(100500181) + "write history map file"}),
  [](const ::testing::TestParamInfo<DefaultCase> & info) {return info.param.name;});

TEST_F(MapManagerTest, ResetHistoryRefusesAnEmptyId)
{
  WriteHistory("m1");
  EXPECT_FALSE(task_center::ResetHistoryMapInfo(""));
  EXPECT_EQ(1u, log_.Count(Code(100500047) + "data for reset history map info illegal, mapId:"));
  EXPECT_EQ(std::optional<std::string>("m1"), ReadHistory());
}

// An id that the history file's reader would not give back as it was written: neither the
// writer nor the switches that record their map take it, and nothing changes.
class UnstorableMapId : public MapManagerTest,
  public ::testing::WithParamInterface<std::string> {};

TEST_P(UnstorableMapId, IsRefusedByTheWriterAndTheSwitchesAsTheReaderRefusesIt)
{
  const std::string & id = GetParam();
  MakeMap("m1");
  MakeMap(id);
  WriteHistory("m1");
  task_center::CurrentMapId.Set("m1");

  EXPECT_FALSE(task_center::ResetHistoryMapInfo(id));
  EXPECT_TRUE(task_center::ChangeMap(task_center::CurrentMapId, id).empty());
  EXPECT_FALSE(task_center::map_manager::SetDefaultMap(task_center::CurrentMapId, id));

  EXPECT_EQ(std::optional<std::string>("m1"), ReadHistory());
  EXPECT_EQ("m1", task_center::CurrentMapId.Get());
  EXPECT_EQ(3u, log_.Count(Code(100500047)));
}

INSTANTIATE_TEST_SUITE_P(
  Table, UnstorableMapId,
  ::testing::Values(std::string("m\x80"), std::string("m\xc0\xaf"), std::string("m\xed\xa0\x80"),
    std::string("map one"), std::string("m\t1"), std::string("m1\n")),
  [](const ::testing::TestParamInfo<std::string> & info) {
    return "Case" + std::to_string(info.index);
  });

std::atomic<bool> g_earlier_writing{false};
std::atomic<bool> g_later_done{false};

// Two switches at once (a station visit's and a site's map set): the switch that returns last
// told the robot its map, so the current map and the history a restart reads must name it, not
// the map of an earlier switch whose history write was still under way.
TEST_F(MapManagerTest, ASwitchReturningLastIsTheOneTheCurrentMapAndTheHistoryName)
{
  MakeMap("m1");
  MakeMap("m2");
  ASSERT_EQ(PathsOf("m1"), task_center::ChangeMap(task_center::CurrentMapId, "m1"));
  g_earlier_writing = false;
  g_later_done = false;
  // The earlier switch's history write stays flushed but not renamed until the later switch has
  // returned or waits for the earlier one.
  common_util::SetReplaceFileHook([](const std::string &) {
      if (g_earlier_writing.exchange(true)) {
        return;  // the later switch's own write
      }
      velkaron_test::WaitUntil([] {return g_later_done.load();}, std::chrono::seconds(30));
    });
  std::vector<std::string> earlier_paths;
  std::thread earlier([&] {
      earlier_paths = task_center::ChangeMap(task_center::CurrentMapId, "m2");
    });
  ASSERT_TRUE(velkaron_test::WaitUntil([] {return g_earlier_writing.load();}));
  std::atomic<pid_t> later_tid{0};
  std::atomic<bool> later_returned{false};
  std::vector<std::string> later_paths;
  std::thread later([&] {
      later_tid = velkaron_test::CurrentThreadId();
      later_paths = task_center::ChangeMap(task_center::CurrentMapId, "m1");
      later_returned = true;
    });
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {
      return later_returned.load() ||
      (later_tid.load() != 0 && velkaron_test::SleepsOnFutex(later_tid.load()));
    }));
  g_later_done = true;
  later.join();
  earlier.join();
  common_util::SetReplaceFileHook(nullptr);
  ASSERT_TRUE(g_earlier_writing.load());
  ASSERT_EQ(PathsOf("m2"), earlier_paths);
  ASSERT_EQ(PathsOf("m1"), later_paths) << "the later switch did not switch to m1";
  EXPECT_EQ("m1", task_center::CurrentMapId.Get()) << "the robot was told m1 last";
  EXPECT_EQ(std::optional<std::string>("m1"), ReadHistory()) << "a restart loads another map "
    "than the one the robot was told last";
}

// What a switch tells of its map (a ChangeMap step) is done before another switch may begin, so
// localization never hears of a map that another switch has already replaced.
TEST_F(MapManagerTest, ASwitchStepRunsBeforeAnotherSwitchBegins)
{
  MakeMap("m1");
  MakeMap("m2");
  std::atomic<bool> step_entered{false};
  std::atomic<bool> step_released{false};
  std::string current_in_step;
  std::optional<std::string> history_in_step;
  std::vector<std::string> step_paths;
  std::thread first([&] {
      task_center::ChangeMap(task_center::CurrentMapId, "m1",
      [&](const std::vector<std::string> & paths) {
        step_paths = paths;
        step_entered = true;
        velkaron_test::WaitUntil([&] {return step_released.load();}, std::chrono::seconds(30));
        current_in_step = task_center::CurrentMapId.Get();
        history_in_step = ReadHistory();
      });
    });
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return step_entered.load();}));
  std::atomic<pid_t> second_tid{0};
  std::atomic<bool> second_returned{false};
  std::thread second([&] {
      second_tid = velkaron_test::CurrentThreadId();
      task_center::ChangeMap(task_center::CurrentMapId, "m2");
      second_returned = true;
    });
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {
      return second_returned.load() ||
      (second_tid.load() != 0 && velkaron_test::SleepsOnFutex(second_tid.load()));
    }));
  step_released = true;
  first.join();
  second.join();
  EXPECT_EQ(PathsOf("m1"), step_paths);
  EXPECT_EQ("m1", current_in_step) << "another switch came while the step told of m1";
  EXPECT_EQ(std::optional<std::string>("m1"), history_in_step);
  EXPECT_EQ("m2", task_center::CurrentMapId.Get());
}

TEST_F(MapManagerTest, ASwitchStepIsNotRunForAMapThatIsNotComplete)
{
  MakeMap("m1", MapFileSet{true, true, false});
  bool ran = false;
  EXPECT_TRUE(task_center::ChangeMap(task_center::CurrentMapId, "m1",
    [&ran](const std::vector<std::string> &) {ran = true;}).empty());
  EXPECT_FALSE(ran);
  EXPECT_EQ("", task_center::CurrentMapId.Get());
}

struct CurrentMapCase
{
  const char * name;
  std::string current;  // the current id when the lock is taken
  std::string history;
  std::string asked;     // the map WhileMapIsCurrent is asked about
  std::string switched;  // the map ChangeToCurrentMap switches to
  bool runs;
};

void PrintTo(const CurrentMapCase & c, std::ostream * os) {*os << c.name;}

class CurrentMapTable : public MapManagerTest, public ::testing::WithParamInterface<CurrentMapCase>
{};

// The compare with the current map is made under the lock, with the same fallback to the history
// as GetMapId.
TEST_P(CurrentMapTable, ReadUnderTheMapLock)
{
  const CurrentMapCase & c = GetParam();
  MakeMap("m1");
  MakeMap("m2");
  WriteHistory(c.history);
  task_center::CurrentMapId.Set(c.current);
  bool ran = false;
  EXPECT_EQ(c.runs, task_center::WhileMapIsCurrent(task_center::CurrentMapId, c.asked,
    [&ran] {ran = true;}));
  EXPECT_EQ(c.runs, ran);

  std::vector<std::string> step_paths;
  EXPECT_EQ(PathsOf(c.switched), task_center::ChangeToCurrentMap(task_center::CurrentMapId,
    [&step_paths](const std::vector<std::string> & paths) {step_paths = paths;}));
  EXPECT_EQ(PathsOf(c.switched), step_paths);
  EXPECT_EQ(c.switched, task_center::GetMapId(task_center::CurrentMapId.Get()));
  EXPECT_EQ(std::optional<std::string>(c.switched), ReadHistory());
}

INSTANTIATE_TEST_SUITE_P(
  Table, CurrentMapTable,
  ::testing::Values(
    CurrentMapCase{"StillCurrent", "m2", "m2", "m2", "m2", true},
    CurrentMapCase{"SwitchedAway", "m2", "m2", "m1", "m2", false},
    CurrentMapCase{"CurrentAheadOfAFailedHistoryWrite", "m2", "m1", "m1", "m2", false},
    CurrentMapCase{"NoneSetFallsBackToTheHistory", "", "m1", "m1", "m1", true},
    CurrentMapCase{"EmptyIdIsNeverCurrent", "m1", "m1", "", "m1", false}),
  [](const ::testing::TestParamInfo<CurrentMapCase> & info) {return info.param.name;});

// A history write that fails once its temporary file is flushed (the disk turned read-only or
// full under it): the rename finds a folder where the history file was, and the old file is put
// back when the write is over.
void FailHistoryRename(const std::string & path)
{
  fs::rename(path, path + ".kept");
  fs::create_directories(path + "/blocked");
}

void RestoreHistoryAfterFailedRename()
{
  common_util::SetReplaceFileHook(nullptr);
  fs::remove_all(HistoryPath());
  fs::rename(HistoryPath() + ".kept", HistoryPath());
}

// The robot on m1 switches to m2, and the history write fails: the robot runs on m2 while the
// history still names m1.
void SwitchFromM1ToM2WithAFailedHistoryWrite()
{
  MakeMap("m1");
  MakeMap("m2");
  WriteHistory("m1");
  task_center::CurrentMapId.Set("m1");
  common_util::SetReplaceFileHook(FailHistoryRename);
  const std::vector<std::string> paths = task_center::ChangeMap(task_center::CurrentMapId, "m2");
  RestoreHistoryAfterFailedRename();
  ASSERT_EQ(PathsOf("m2"), paths);
  ASSERT_EQ("m2", task_center::CurrentMapId.Get());
  ASSERT_EQ(std::optional<std::string>("m1"), ReadHistory());
}

// A switch whose history write failed stands (the robot runs on the new map, the history still
// names the old one). When the site then deletes that old map, the history must stop naming it:
// otherwise every GetMapId after a restart, and the restart itself, bring the deleted map back.
TEST_F(MapManagerTest, DeletingTheMapTheHistoryStillNamesAfterAFailedWriteForgetsIt)
{
  ASSERT_NO_FATAL_FAILURE(SwitchFromM1ToM2WithAFailedHistoryWrite());
  ASSERT_EQ(1u, log_.Count(Code(100500181) + "write history map file"));

  EXPECT_TRUE(task_center::ForgetMapIfCurrent(task_center::CurrentMapId, "m1"));

  EXPECT_EQ("m2", task_center::CurrentMapId.Get()) << "the robot still runs on m2";
  EXPECT_NE(std::optional<std::string>("m1"), ReadHistory())
    << "the history still names the deleted map m1, which a restart loads again";
}

// The same failed write, then the site deletes the old map the history still names: the robot
// runs on m2 and nobody deleted m2, so a restart must come back on m2, not on no map at all.
TEST_F(MapManagerTest, DeletingTheMapTheHistoryStillNamesLeavesTheCurrentMapForARestart)
{
  ASSERT_NO_FATAL_FAILURE(SwitchFromM1ToM2WithAFailedHistoryWrite());

  ASSERT_TRUE(task_center::ForgetMapIfCurrent(task_center::CurrentMapId, "m1"));

  // A restart: the current id is what the history gives back.
  task_center::CurrentMapId.Set("");
  EXPECT_TRUE(task_center::InitialMap(task_center::CurrentMapId));
  EXPECT_EQ("m2", task_center::GetMapId(task_center::CurrentMapId.Get()))
    << "after a restart the robot has no map, though it ran on m2 and m2 was not deleted";
}

// The disk turns read-only under the robot: a switch to m1 stands without its history write
// (the history still names m0), then the site deletes m1 and the history cannot be removed.
// The delete is reported as failed; the robot, still localized on m1, must not take m0 (a map
// nobody switched it back to) as its map from then on.
TEST_F(MapManagerTest, AFailedDeleteOfTheCurrentMapDoesNotMakeAnOlderMapCurrent)
{
  MakeMap("m0");
  MakeMap("m1");
  WriteHistory("m0");
  task_center::CurrentMapId.Set("m0");
  if (!velkaron_test::SetImmutable(HistoryPath(), true)) {
    GTEST_SKIP() << "the file system or the process cannot make a file immutable";
  }
  const std::vector<std::string> paths = task_center::ChangeMap(task_center::CurrentMapId, "m1");
  const bool removed = task_center::ForgetMapIfCurrent(task_center::CurrentMapId, "m1");
  const std::string map_id = task_center::GetMapId(task_center::CurrentMapId.Get());
  velkaron_test::SetImmutable(HistoryPath(), false);
  ASSERT_EQ(PathsOf("m1"), paths);
  ASSERT_EQ(std::optional<std::string>("m0"), ReadHistory());
  EXPECT_FALSE(removed);
  EXPECT_NE("m0", map_id) << "after the failed delete of m1 the robot's map is m0, which it "
    "is not localized on";
}

// A site keeps the history file on another disk behind a link, as it may any file the robot
// writes. Deleting the current map must leave the link in place and stop the file behind it from
// naming the deleted map; the next switch is then recorded behind the link again.
TEST_F(MapManagerTest, DeletingTheCurrentMapKeepsALinkedHistoryFileBehindItsLink)
{
  MakeMap("m1");
  MakeMap("m2");
  const fs::path kept = fs::path(map_files_test::MapDir()).parent_path() / "kept" / "history.map";
  fs::remove_all(kept.parent_path());
  fs::create_directories(kept.parent_path());
  fs::create_symlink(kept, HistoryPath());
  const auto read_kept = [&kept] {
      std::ifstream in(kept, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
  ASSERT_EQ(PathsOf("m1"), task_center::ChangeMap(task_center::CurrentMapId, "m1"));
  ASSERT_EQ("m1", read_kept());

  ASSERT_TRUE(task_center::ForgetMapIfCurrent(task_center::CurrentMapId, "m1"));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(HistoryPath())))
    << "deleting the map removed the site's link";
  EXPECT_NE("m1", read_kept()) << "the history file behind the link still names the deleted map";

  ASSERT_EQ(PathsOf("m2"), task_center::ChangeMap(task_center::CurrentMapId, "m2"));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(HistoryPath())))
    << "the link was replaced by a plain file";
  EXPECT_EQ("m2", read_kept()) << "the switch to m2 was not recorded behind the link";
}

// The same deletion, then a restart: with no map chosen the robot starts as it does with no
// history file at all, with no error. The link the deletion kept leads nowhere until the next
// switch, and a link that leads nowhere is no history.
TEST_F(MapManagerTest, ARestartAfterDeletingTheCurrentMapBehindALinkStartsWithNoMapAndNoError)
{
  MakeMap("m1");
  const fs::path kept = fs::path(map_files_test::MapDir()).parent_path() / "kept" / "history.map";
  fs::remove_all(kept.parent_path());
  fs::create_directories(kept.parent_path());
  fs::create_symlink(kept, HistoryPath());
  ASSERT_EQ(PathsOf("m1"), task_center::ChangeMap(task_center::CurrentMapId, "m1"));
  ASSERT_TRUE(task_center::ForgetMapIfCurrent(task_center::CurrentMapId, "m1"));
  ASSERT_TRUE(fs::is_symlink(fs::symlink_status(HistoryPath())));

  // A restart: the current id is what the history gives back.
  task_center::CurrentMapId.Set("");
  EXPECT_TRUE(task_center::InitialMap(task_center::CurrentMapId))
    << "the start after deleting the current map fails";
  EXPECT_EQ("", task_center::GetMapId(task_center::CurrentMapId.Get()));
  ExpectLogged(log_, "");
}

// A history link that leads to no file a map id can be read from (a folder, or round in a circle):
// the switch to m1 stands without its history write, and deleting m1 then changes nothing a
// restart would see, so the delete goes through and the robot has no map.
TEST_F(MapManagerTest, DeletingTheCurrentMapGoesThroughWhenTheHistoryLinkLeadsToNoFile)
{
  const std::vector<std::pair<std::string, std::function<void()>>> links = {
    {"folder", [] {
        const fs::path folder = fs::path(map_files_test::MapDir()).parent_path() / "kept";
        fs::remove_all(folder);
        fs::create_directories(folder);
        fs::create_symlink(folder, HistoryPath());
      }},
    {"loop", [] {fs::create_symlink(HistoryPath(), HistoryPath());}},
  };
  for (const auto & [name, make_link] : links) {
    SCOPED_TRACE(name);
    ResetMapTree();
    task_center::CurrentMapId.Set("");
    MakeMap("m1");
    make_link();
    ASSERT_EQ(PathsOf("m1"), task_center::ChangeMap(task_center::CurrentMapId, "m1"));
    ASSERT_EQ("", [] {std::string id; task_center::GetHistoryMapInfo(id); return id;}());

    EXPECT_TRUE(task_center::ForgetMapIfCurrent(task_center::CurrentMapId, "m1"))
      << "the delete of m1 is refused though the history cannot bring m1 back";
    EXPECT_EQ("", task_center::GetMapId(task_center::CurrentMapId.Get()));
  }
}

TEST_F(MapManagerTest, FailedHistoryWriteLeavesNoTemporaryFileBehind)
{
  fs::create_directories(HistoryPath() + "/blocked");
  EXPECT_FALSE(task_center::ResetHistoryMapInfo("m8"));
  std::vector<std::string> names;
  for (const auto & entry : fs::directory_iterator(map_files_test::MapDir())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(std::vector<std::string>{"history.map"}, names);
}

TEST_F(MapManagerTest, GetMapIdFallsBackToTheHistoryOnlyWhenEmpty)
{
  EXPECT_EQ("", task_center::GetMapId(""));
  WriteHistory("m1\n");
  EXPECT_EQ("m1", task_center::GetMapId(""));
  EXPECT_EQ("m5", task_center::GetMapId("m5"));
  EXPECT_EQ("", task_center::CurrentMapId.Get());
}

TEST_F(MapManagerTest, FormatUuidNamesRecordsInTheGroupedForm)
{
  const std::string raw("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16);
  EXPECT_EQ("00010203-0405-0607-0809-0a0b0c0d0e0f", task_center::FormatUuid(raw));
  EXPECT_EQ("ABCDEF01-2345-6789-abcd-ef0123456789",
    task_center::FormatUuid("ABCDEF0123456789abcdef0123456789"));
  EXPECT_EQ("00010203-0405-0607-0809-0a0b0c0d0e0f",
    task_center::FormatUuid("00010203-0405-0607-0809-0a0b0c0d0e0f"));
  for (size_t length : {0u, 15u, 17u}) {
    EXPECT_EQ("", task_center::FormatUuid(std::string(length, 'a'))) << length;
  }
}

}  // namespace
}  // namespace task_maps_test
