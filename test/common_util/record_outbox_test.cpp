// The outbox's files: a record handed over is on the disk until the server has accepted it,
// whoever else writes in the same directory and wherever a kill stops the writer.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common_util/fixed_paths.h"
#include "common_util/record_outbox.h"
#include "common_util/replace_file.h"
#include "support/files/immutable_flag.h"
#include "support/files/too_large_file.h"
#include "support/files/write_faults.h"
#include "support/ros/log_capture.h"
#include "support/ros/wait.h"

namespace
{

namespace fs = std::filesystem;
using common_util::RecordOutbox;

// The outbox directory refuses every change while it lives, and takes them again when it goes.
class ReadOnlyDirectory
{
public:
  explicit ReadOnlyDirectory(std::string path) : path_(std::move(path)) {}
  ~ReadOnlyDirectory() {Release();}
  bool Hold() {return held_ = velkaron_test::SetImmutable(path_, true);}
  void Release()
  {
    if (held_) {
      velkaron_test::SetImmutable(path_, false);
      held_ = false;
    }
  }

private:
  std::string path_;
  bool held_ = false;
};

// Records are any text; the server accepts every one (unless the test says otherwise) and the
// test sees what it got.
class RecordOutboxFiles : public ::testing::Test
{
protected:
  void SetUp() override
  {
    const auto * info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The same in a death test's child, which runs the test again up to its statement.
    directory_ = common_util::ResolveFixedPath(
      "/record_outbox/" + std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(directory_);
  }

  void TearDown() override {common_util::SetReplaceFileHook(nullptr);}

  RecordOutbox::Settings Settings()
  {
    RecordOutbox::Settings settings;
    settings.directory = directory_;
    settings.describe = [](const std::string & bytes) -> std::optional<std::string> {
        return bytes.empty() ? std::nullopt : std::optional<std::string>(bytes);
      };
    settings.send = AnsweringSend(RecordOutbox::Delivery::kAccepted);
    return settings;
  }

  // A server that receives every record and gives each the same answer at once.
  RecordOutbox::Send AnsweringSend(RecordOutbox::Delivery answer)
  {
    return [this, answer](const std::string & bytes, RecordOutbox::Done done) {
             {
               std::lock_guard<std::mutex> lock(mutex_);
               received_.push_back(bytes);
             }
             received_changed_.notify_all();
             done(answer);
           };
  }

  // Waits until the server has `bytes`; what it got before or with it, in order.
  std::vector<std::string> ReceivedUpTo(const std::string & bytes)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    received_changed_.wait_for(lock, std::chrono::seconds(10), [&] {
        return std::find(received_.begin(), received_.end(), bytes) != received_.end();
      });
    return received_;
  }

  // A server that receives every record and holds the answer to those `held` picks (answered by
  // the test through held_), accepting the others at once.
  RecordOutbox::Send HoldingSend(std::function<bool(const std::string & bytes)> hold)
  {
    return [this, hold](const std::string & bytes, RecordOutbox::Done done) {
             // Held before it is seen as received, so that a test that saw it finds its answer.
             const bool held = hold(bytes);
             if (held) {
               std::lock_guard<std::mutex> lock(held_mutex_);
               held_.push_back(std::move(done));
             }
             {
               std::lock_guard<std::mutex> lock(mutex_);
               received_.push_back(bytes);
             }
             received_changed_.notify_all();
             if (!held) {
               done(RecordOutbox::Delivery::kAccepted);
             }
           };
  }

  // Stops the outbox, then fails the calls still held: their records stay on the disk.
  void StopAndFailHeld(RecordOutbox * outbox)
  {
    outbox->Stop();
    std::lock_guard<std::mutex> lock(held_mutex_);
    for (RecordOutbox::Done & done : held_) {
      done(RecordOutbox::Delivery::kFailed);
    }
  }

  // The disk refuses files (while `read_only` holds); a client whose site is slow sends record
  // "m" and is stopped (the deactivation) while the site's answer to it is held. `first` is that
  // client. False when the directory cannot be made immutable here.
  bool StopWhileTheSiteHoldsItsAnswer(
    ReadOnlyDirectory & read_only, std::unique_ptr<RecordOutbox> * first)
  {
    fs::create_directories(directory_);
    if (!read_only.Hold()) {
      return false;
    }
    RecordOutbox::Settings settings = Settings();
    settings.send = HoldingSend([](const std::string &) {return true;});  // the site is slow
    *first = std::make_unique<RecordOutbox>(std::move(settings));
    EXPECT_TRUE((*first)->Add("m"));
    EXPECT_EQ((std::vector<std::string>{"m"}), ReceivedUpTo("m"));
    (*first)->Stop();  // the deactivation
    return true;
  }

  // The site answers the one call held, late.
  void AnswerTheHeldCall(RecordOutbox::Delivery delivery)
  {
    std::lock_guard<std::mutex> lock(held_mutex_);
    ASSERT_EQ(1u, held_.size());
    held_.front()(delivery);
    held_.clear();
  }

  // A client whose site stalls sends record "a"; then the disk refuses files (while `read_only`
  // holds), record "m" is kept in memory only, and the client of the deactivation stops and goes.
  // False when the directory cannot be made immutable here.
  bool StopWithARecordOnlyMemoryHolds(ReadOnlyDirectory & read_only)
  {
    RecordOutbox::Settings settings = Settings();
    settings.error_code = 7;
    settings.send = HoldingSend([](const std::string &) {return true;});  // the site stalls
    auto first = std::make_unique<RecordOutbox>(std::move(settings));
    EXPECT_TRUE(first->Add("a"));
    EXPECT_EQ((std::vector<std::string>{"a"}), ReceivedUpTo("a"));
    if (!read_only.Hold()) {
      return false;
    }
    EXPECT_TRUE(first->Add("m"));
    EXPECT_EQ(1u, first->Pending() - first->OnDisk());
    StopAndFailHeld(first.get());
    return true;
  }

  // What the records set aside in the directory hold, in number order.
  std::vector<std::string> SetAside() const {return FilesHolding(".refused");}
  // What the record files a kill would leave to the next process hold, in number order.
  std::vector<std::string> OnTheDisk() const {return FilesHolding(".rec");}

  std::vector<std::string> FilesHolding(const std::string & extension) const
  {
    std::vector<fs::path> paths;
    for (const fs::directory_entry & entry : fs::directory_iterator(directory_)) {
      if (entry.path().extension() == extension) {
        paths.push_back(entry.path());
      }
    }
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> held;
    for (const fs::path & path : paths) {
      std::ifstream in(path, std::ios::binary);
      held.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return held;
  }

  std::string directory_;
  std::mutex held_mutex_;
  std::vector<RecordOutbox::Done> held_;
  std::mutex mutex_;
  std::condition_variable received_changed_;
  std::vector<std::string> received_;
};

std::string g_directory;
std::atomic<bool> g_second_started{false};
std::atomic<bool> g_second_stored{false};

// Two tasks ending at once while no upload client runs (before the task center has made one, or
// after it stopped its own) keep their records with a Store each: the second one, between the
// flush and the rename of the first, must not take the first one's file for a kill's leftover.
TEST_F(RecordOutboxFiles, TwoStoresAtOnceKeepBothRecords)
{
  g_directory = directory_;
  g_second_started = false;
  g_second_stored = false;
  common_util::SetReplaceFileHook([](const std::string &) {
      if (!g_second_started.exchange(true)) {
        std::string reason;
        g_second_stored = RecordOutbox::Store(g_directory, "second", &reason);
      }
    });
  std::string reason;
  const bool first_stored = RecordOutbox::Store(directory_, "first", &reason);
  common_util::SetReplaceFileHook(nullptr);
  EXPECT_TRUE(g_second_stored.load());
  EXPECT_TRUE(first_stored) << "the first record was lost: " << reason;

  RecordOutbox outbox(Settings());
  EXPECT_EQ((std::vector<std::string>{"first", "second"}), ReceivedUpTo("second"));
}

// A record kept with a Store while an outbox already runs on the directory (a task still ending
// after the task center was stopped and started again) goes without another restart.
TEST_F(RecordOutboxFiles, ARecordStoredBesideARunningOutboxIsSent)
{
  RecordOutbox outbox(Settings());
  std::string reason;
  ASSERT_TRUE(RecordOutbox::Store(directory_, "stored", &reason)) << reason;
  ASSERT_TRUE(outbox.Add("added"));
  EXPECT_EQ((std::vector<std::string>{"stored", "added"}), ReceivedUpTo("added")) <<
    "the stored record waits for the next restart";
}

// A task ends and keeps its record with a Store while the next client's outbox is loading the
// directory: the record is neither in what the outbox read nor told to it, and must still go.
TEST_F(RecordOutboxFiles, ARecordStoredWhileTheNextOutboxLoadsIsSent)
{
  std::string reason;
  ASSERT_TRUE(RecordOutbox::Store(directory_, "old", &reason)) << reason;
  RecordOutbox::Settings settings = Settings();
  bool stored_during_load = false;
  const RecordOutbox::Describe describe = settings.describe;
  settings.describe = [&, describe](const std::string & bytes) {
      // Called by the load for each record it read: the Store lands right after the read.
      if (bytes == "old" && !stored_during_load) {
        stored_during_load = true;
        std::string store_reason;
        EXPECT_TRUE(RecordOutbox::Store(directory_, "stored", &store_reason)) << store_reason;
      }
      return describe(bytes);
    };
  RecordOutbox outbox(std::move(settings));
  ASSERT_TRUE(stored_during_load);
  ASSERT_TRUE(outbox.Add("added"));
  EXPECT_EQ((std::vector<std::string>{"old", "stored", "added"}), ReceivedUpTo("added")) <<
    "the stored record waits for the next restart";
}

std::atomic<bool> g_adds_done{false};
RecordOutbox * g_outbox = nullptr;

// The bound drops the record in flight while a Store is between its write and its rename and two
// records are added: the stored record, numbered before them, goes before them. The byte bound
// drops it, so that the stored record still fits the record bound.
TEST_F(RecordOutboxFiles, ARecordStoredBeforeTheNextAddsGoesBeforeThemWhenTheBoundDroppedTheCallsRecord)
{
  static const std::string a = "a-of-10-by";
  RecordOutbox::Settings settings = Settings();
  settings.max_records = 3;
  settings.max_bytes = a.size() + 1;
  settings.send = HoldingSend([](const std::string & bytes) {return bytes == a;});
  RecordOutbox outbox(std::move(settings));
  ASSERT_TRUE(outbox.Add(a));
  ASSERT_EQ((std::vector<std::string>{a}), ReceivedUpTo(a));
  g_outbox = &outbox;
  g_adds_done = false;
  common_util::SetReplaceFileHook([](const std::string &) {
      if (!g_adds_done.exchange(true)) {
        g_outbox->Add("b");
        g_outbox->Add("c");  // past the byte bound: "a", in flight, is dropped
      }
    });
  std::string reason;
  ASSERT_TRUE(RecordOutbox::Store(directory_, "stored", &reason)) << reason;
  common_util::SetReplaceFileHook(nullptr);
  ASSERT_TRUE(g_adds_done.load());
  // The stored record is taken into the queue while the call is still open.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (outbox.Pending() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_EQ(3u, outbox.Pending());
  {
    std::lock_guard<std::mutex> lock(held_mutex_);
    ASSERT_EQ(1u, held_.size());
    held_.front()(RecordOutbox::Delivery::kAccepted);
  }
  EXPECT_EQ((std::vector<std::string>{a, "stored", "b", "c"}), ReceivedUpTo("c"));
}

// A record larger than the whole byte bound can never be kept: it goes, with its error line, but
// the records already waiting (each of them within the bound) are not pushed out for it.
TEST_F(RecordOutboxFiles, ARecordLargerThanTheByteBoundDoesNotPushOutTheOthers)
{
  velkaron_test::LogCapture log;
  RecordOutbox::Settings settings = Settings();
  settings.max_bytes = 10;
  settings.error_code = 7;
  settings.send = HoldingSend([](const std::string &) {return true;});  // no answer
  RecordOutbox outbox(std::move(settings));
  ASSERT_TRUE(outbox.Add("a1"));
  ASSERT_EQ((std::vector<std::string>{"a1"}), ReceivedUpTo("a1"));
  ASSERT_TRUE(outbox.Add("b2"));
  ASSERT_TRUE(outbox.Add("c3"));
  const std::string large(20, 'x');
  ASSERT_TRUE(outbox.Add(large));
  EXPECT_EQ(3u, outbox.Pending()) << "the waiting records were dropped for one that never fits";
  EXPECT_EQ(1u, log.Count("ErrorCode: 7, outbox " + directory_ + " takes 10 bytes at most, a "
    "record of 20 bytes is set aside: " + large + ", kept as "));
  EXPECT_EQ(std::vector<std::string>{large}, SetAside());
  StopAndFailHeld(&outbox);
}

// A record past the whole byte bound that was kept beside the outbox (by a Store, or under a
// larger bound before a restart) goes alone when the next record passes the bound.
TEST_F(RecordOutboxFiles, ARecordStoredPastTheByteBoundGoesAloneWhenTheBoundIsPassed)
{
  const std::string large(20, 'x');
  std::string reason;
  ASSERT_TRUE(RecordOutbox::Store(directory_, "a1", &reason)) << reason;
  ASSERT_TRUE(RecordOutbox::Store(directory_, large, &reason)) << reason;
  RecordOutbox::Settings settings = Settings();
  settings.max_bytes = 10;
  settings.send = HoldingSend([](const std::string &) {return true;});  // no answer
  RecordOutbox outbox(std::move(settings));
  ASSERT_EQ((std::vector<std::string>{"a1"}), ReceivedUpTo("a1"));
  ASSERT_TRUE(outbox.Add("b2"));
  EXPECT_EQ(2u, outbox.Pending()) << "the records that fit were dropped for one that never fits";
  EXPECT_EQ(std::vector<std::string>{large}, SetAside());
  StopAndFailHeld(&outbox);
}

// Two records past the whole byte bound kept beside the outbox (by Stores while no client ran) go
// aside together when the next record passes the bound: the set-aside bound then keeps the one set
// aside last, as it does for one at a time, not none of them.
TEST_F(RecordOutboxFiles, TwoRecordsPastTheByteBoundSetAsideAtOnceKeepTheNewer)
{
  const std::string first(20, 'x');
  const std::string second(20, 'y');
  std::string reason;
  ASSERT_TRUE(RecordOutbox::Store(directory_, first, &reason)) << reason;
  ASSERT_TRUE(RecordOutbox::Store(directory_, second, &reason)) << reason;
  RecordOutbox::Settings settings = Settings();
  settings.max_bytes = 10;
  settings.send = HoldingSend([](const std::string &) {return true;});  // no answer
  RecordOutbox outbox(std::move(settings));
  ASSERT_EQ((std::vector<std::string>{first}), ReceivedUpTo(first));
  ASSERT_TRUE(outbox.Add("b2"));
  EXPECT_EQ(1u, outbox.Pending());
  EXPECT_EQ(std::vector<std::string>{second}, SetAside())
    << "the bound of one record set aside took the other, which then took itself";
  StopAndFailHeld(&outbox);
}

// A record file that cannot be removed once its record has left the queue comes back with the next
// restart: that is said, not passed over.
struct UnremovableCase
{
  const char * name;
  RecordOutbox::Delivery answer;
};

void PrintTo(const UnremovableCase & c, std::ostream * os) {*os << c.name;}

class UnremovableRecordFile : public RecordOutboxFiles,
  public ::testing::WithParamInterface<UnremovableCase> {};

TEST_P(UnremovableRecordFile, IsReportedWithAnErrorLine)
{
  velkaron_test::LogCapture log;
  RecordOutbox::Settings settings = Settings();
  settings.error_code = 7;
  settings.send = HoldingSend([](const std::string & bytes) {return bytes == "a";});
  RecordOutbox outbox(std::move(settings));
  ASSERT_TRUE(outbox.Add("a"));
  ASSERT_EQ((std::vector<std::string>{"a"}), ReceivedUpTo("a"));
  // The record's file is now a directory, which no unlink removes and no rename replaces.
  fs::path record;
  for (const fs::directory_entry & entry : fs::directory_iterator(directory_)) {
    record = entry.path();
  }
  ASSERT_EQ(".rec", record.extension());
  ASSERT_TRUE(fs::remove(record));
  fs::create_directories(record / "in_the_way");
  fs::create_directories(fs::path(record).replace_extension(".refused") / "in_the_way");
  {
    std::lock_guard<std::mutex> lock(held_mutex_);
    ASSERT_EQ(1u, held_.size());
    held_.front()(GetParam().answer);
  }
  ASSERT_TRUE(outbox.Add("b"));
  ASSERT_EQ((std::vector<std::string>{"a", "b"}), ReceivedUpTo("b"));
  EXPECT_EQ(1u, log.Count("ErrorCode: 7, outbox file " + record.string() + " cannot be removed"))
    << "the file that brings the record back after a restart was passed over in silence";
}

INSTANTIATE_TEST_SUITE_P(Answers, UnremovableRecordFile,
  ::testing::Values(UnremovableCase{"Accepted", RecordOutbox::Delivery::kAccepted},
    UnremovableCase{"Refused", RecordOutbox::Delivery::kRefused}),
  [](const ::testing::TestParamInfo<UnremovableCase> & info) {return info.param.name;});

// A server that refuses every record for good (a site whose service no longer takes this form)
// while the robot keeps working: what the outbox keeps on the disk stays within its bound, or
// the set-aside files fill the data disk that the maps and the counters need.
TEST_F(RecordOutboxFiles, RecordsRefusedForGoodStayWithinTheBoundOnTheDisk)
{
  RecordOutbox::Settings settings = Settings();
  settings.max_records = 2;
  settings.send = [](const std::string &, RecordOutbox::Done done) {
      done(RecordOutbox::Delivery::kRefused);
    };
  RecordOutbox outbox(std::move(settings));
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(outbox.Add("record " + std::to_string(i)));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (outbox.Pending() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_EQ(0u, outbox.Pending());
  outbox.Stop();
  size_t files = 0;
  for (const auto & entry : fs::directory_iterator(directory_)) {
    (void)entry;
    ++files;
  }
  EXPECT_LE(files, 2u) << "every record the server refused stays on the disk past the bound";
}

// The records set aside keep to the outbox's bounds apart from the queue: those the server
// refuses for good, one past the byte bound by itself, and those a run before a restart left.
struct SetAsideCase
{
  const char * name;
  size_t max_records;
  size_t max_bytes;
  std::vector<std::string> left;  // set aside before the outbox starts, in this order
  std::vector<std::string> added;  // then added one at a time, each refused by the server
  std::vector<std::string> kept;  // what stays set aside, in number order
  std::vector<std::string> removed;  // each named by one error line
};

void PrintTo(const SetAsideCase & c, std::ostream * os) {*os << c.name;}

class SetAsideBound : public RecordOutboxFiles,
  public ::testing::WithParamInterface<SetAsideCase> {};

TEST_P(SetAsideBound, TheOldestGoWithAnErrorLineAndTheNewestStays)
{
  const SetAsideCase & c = GetParam();
  fs::create_directories(directory_);
  for (size_t i = 0; i < c.left.size(); ++i) {
    std::string reason;
    const std::string name = std::string(19, '0') + std::to_string(i + 1) + ".refused";
    ASSERT_TRUE(common_util::ReplaceFile(directory_ + "/" + name, c.left[i], &reason)) << reason;
  }
  velkaron_test::LogCapture log;
  RecordOutbox::Settings settings = Settings();
  settings.max_records = c.max_records;
  settings.max_bytes = c.max_bytes;
  settings.error_code = 7;
  settings.send = AnsweringSend(RecordOutbox::Delivery::kRefused);
  RecordOutbox outbox(std::move(settings));
  for (const std::string & record : c.added) {
    ASSERT_TRUE(outbox.Add(record));
    if (record.size() <= c.max_bytes) {  // a larger one is set aside at once, never sent
      const std::vector<std::string> received = ReceivedUpTo(record);
      ASSERT_TRUE(!received.empty() && received.back() == record) << "never sent: " << record;
      // The server counts a record before its refusal is taken in: the next record is added
      // once this one is set aside, so the order of the set-aside files is the order added.
      ASSERT_TRUE(velkaron_test::WaitUntil([&outbox] {return outbox.Pending() == 0;}))
        << "refusal never taken in: " << record;
    }
  }
  outbox.Stop();  // the last answer, given on the outbox's thread, has been taken in
  EXPECT_EQ(c.kept, SetAside());
  const std::string line = "ErrorCode: 7, outbox " + directory_ + " keeps " +
    std::to_string(c.max_records) + " set-aside records and " + std::to_string(c.max_bytes) +
    " bytes of them at most, oldest set-aside record removed: ";
  EXPECT_EQ(c.removed.size(), log.Count(line));
  for (const std::string & record : c.removed) {
    EXPECT_EQ(1u, log.Count(line + record + " (")) << record;
  }
}

const std::string kLarge(20, 'x');

INSTANTIATE_TEST_SUITE_P(Cases, SetAsideBound,
  ::testing::Values(
    SetAsideCase{"RefusedPastTheRecordBound", 2, 1000, {}, {"r0", "r1", "r2", "r3"},
      {"r2", "r3"}, {"r0", "r1"}},
    SetAsideCase{"RefusedPastTheByteBound", 1000, 5, {}, {"r0", "r1", "r2"}, {"r1", "r2"},
      {"r0"}},
    SetAsideCase{"LeftBeforeARestart", 2, 1000, {"old0", "old1", "old2"}, {}, {"old1", "old2"},
      {"old0"}},
    SetAsideCase{"LeftBeforeARestartThenRefused", 2, 1000, {"old0", "old1"}, {"r0"},
      {"old1", "r0"}, {"old0"}},
    SetAsideCase{"LargerThanTheByteBoundAloneStaysUntilTheNext", 1000, 10, {}, {kLarge, "r0"},
      {"r0"}, {kLarge}},
    SetAsideCase{"LargerThanTheByteBoundAfterOthers", 1000, 10, {}, {"r0", kLarge},
      {kLarge}, {"r0"}}),
  [](const ::testing::TestParamInfo<SetAsideCase> & info) {return info.param.name;});

// A kill while a record past the byte bound was being set aside leaves its temporary file: the
// next load clears it away, as it does those of the records.
TEST_F(RecordOutboxFiles, ASetAsideWriteAKillInterruptedIsClearedAtTheNextLoad)
{
  fs::create_directories(directory_);
  const fs::path leftover = directory_ + "/00000000000000000001.refused.replacing~";
  std::ofstream(leftover, std::ios::binary) << kLarge;
  RecordOutbox outbox(Settings());
  EXPECT_FALSE(fs::exists(leftover)) << "every kill in the middle leaves a file for good";
  EXPECT_EQ(std::vector<std::string>{}, SetAside());
}


// A record kept on the disk that no longer parses (a text cut inside a character) can never be
// sent: wherever the outbox meets it, at its load or kept beside it while it runs, it is set aside
// with an error line that names its file, as the send of such a record does, not passed over.
struct UnreadableCase
{
  const char * name;
  bool outbox_running;  // kept beside a running outbox, else before the outbox starts
};

void PrintTo(const UnreadableCase & c, std::ostream * os) {*os << c.name;}

class UnreadableRecord : public RecordOutboxFiles,
  public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableRecord, IsSetAsideWithAnErrorLine)
{
  velkaron_test::LogCapture log;
  RecordOutbox::Settings settings = Settings();
  settings.error_code = 7;
  std::optional<RecordOutbox> outbox;
  if (GetParam().outbox_running) {
    outbox.emplace(std::move(settings));
  }
  std::string reason;
  ASSERT_TRUE(RecordOutbox::Store(directory_, "", &reason)) << reason;  // no record: "" parses not
  if (!GetParam().outbox_running) {
    outbox.emplace(std::move(settings));
  }
  ASSERT_TRUE(outbox->Add("after"));
  ASSERT_EQ(std::vector<std::string>{"after"}, ReceivedUpTo("after"));
  outbox->Stop();
  EXPECT_EQ(std::vector<std::string>{""}, SetAside())
    << "the record that cannot be sent stays in the queue's directory, outside every bound";
  EXPECT_EQ(1u, log.Count("ErrorCode: 7, ")) << "the record was passed over without a line";
}

INSTANTIATE_TEST_SUITE_P(Where, UnreadableRecord,
  ::testing::Values(UnreadableCase{"AtTheLoad", false},
    UnreadableCase{"BesideARunningOutbox", true}),
  [](const ::testing::TestParamInfo<UnreadableCase> & info) {return info.param.name;});

// Two records past the whole byte bound set aside at once on two threads (two jobs ending
// together): the set-aside bound keeps the one set aside last, as it does one at a time, not none.
TEST_F(RecordOutboxFiles, TwoRecordsPastTheByteBoundSetAsideOnTwoThreadsKeepOne)
{
  const std::string first(20, 'x');
  const std::string second(20, 'y');
  std::mutex mutex;
  std::condition_variable changed;
  int named = 0;  // records named by their set-aside line, each after its file is in place
  RecordOutbox::Settings settings = Settings();
  settings.max_bytes = 10;
  const RecordOutbox::Describe describe = settings.describe;
  settings.describe = [&, describe](const std::string & bytes) {
      std::unique_lock<std::mutex> lock(mutex);
      if (bytes.size() == 20 && named < 2) {
        // Each thread's file is on the disk before either bounds what is set aside.
        ++named;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(5), [&] {return named >= 2;});
      }
      return describe(bytes);
    };
  RecordOutbox outbox(std::move(settings));
  std::thread other([&] {EXPECT_TRUE(outbox.Add(second));});
  EXPECT_TRUE(outbox.Add(first));
  other.join();
  outbox.Stop();
  EXPECT_EQ(1u, SetAside().size()) << "the bound of each record set aside took the other one";
}

// A record set aside while the bound of an earlier one has not run yet (a second job ending past the
// byte bound right after the first): the earlier bound, running last, must keep the record set
// aside last, not remove it and keep its own.
TEST_F(RecordOutboxFiles, TheRecordSetAsideLastStaysWhenTheEarlierBoundRunsAfterIt)
{
  const std::string first(20, 'x');
  const std::string second(20, 'y');
  std::mutex mutex;
  std::condition_variable changed;
  bool second_named = false;
  bool first_bounded = false;
  bool second_started = false;
  std::unique_ptr<RecordOutbox> outbox;
  std::thread other;
  RecordOutbox::Settings settings = Settings();
  settings.max_bytes = 10;
  const RecordOutbox::Describe describe = settings.describe;
  settings.describe = [&, describe](const std::string & bytes) {
      std::unique_lock<std::mutex> lock(mutex);
      if (bytes == first && !second_started) {
        // The first file is on the disk: the second job ends now, before the first's bound runs.
        second_started = true;
        other = std::thread([&] {EXPECT_TRUE(outbox->Add(second));});
        changed.wait_for(lock, std::chrono::seconds(5), [&] {return second_named;});
      } else if (bytes == second && !second_named) {
        // The second file is on the disk, after the first: its bound runs once the first's has.
        second_named = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(5), [&] {return first_bounded;});
      }
      return describe(bytes);
    };
  outbox = std::make_unique<RecordOutbox>(std::move(settings));
  EXPECT_TRUE(outbox->Add(first));
  {
    std::lock_guard<std::mutex> lock(mutex);
    first_bounded = true;
  }
  changed.notify_all();
  other.join();
  outbox->Stop();
  EXPECT_EQ(std::vector<std::string>{second}, SetAside())
    << "the bound of the record set aside first removed the one set aside after it";
}

// A record past the byte bound by itself that is being sent when the bound is passed, and that the
// server then accepts, reached the site: it is not left set aside with a line that says it was not.
TEST_F(RecordOutboxFiles, ARecordSetAsideWhileBeingSentThatTheServerAcceptsIsNotLeftAside)
{
  const std::string large(20, 'x');
  std::string reason;
  ASSERT_TRUE(RecordOutbox::Store(directory_, large, &reason)) << reason;
  RecordOutbox::Settings settings = Settings();
  settings.max_bytes = 10;
  settings.send = HoldingSend([&large](const std::string & bytes) {return bytes == large;});
  RecordOutbox outbox(std::move(settings));
  ASSERT_EQ(std::vector<std::string>{large}, ReceivedUpTo(large));
  ASSERT_TRUE(outbox.Add("b2"));  // passes the byte bound: the record being sent goes aside
  // The site had it all along.
  ASSERT_NO_FATAL_FAILURE(AnswerTheHeldCall(RecordOutbox::Delivery::kAccepted));
  ASSERT_EQ((std::vector<std::string>{large, "b2"}), ReceivedUpTo("b2"));
  outbox.Stop();
  EXPECT_EQ(std::vector<std::string>{}, SetAside())
    << "a record the server accepted is kept aside as one it never took";
}

// The disk refuses a record while the site stalls, and the task center is deactivated and
// activated again before the disk takes files again: the record only memory held is handed to
// the next client on the directory, or its loss is said; not dropped with a line that it is kept.
TEST_F(RecordOutboxFiles, ARecordOnlyMemoryHeldOutlivesTheClientThatHeldIt)
{
  velkaron_test::LogCapture log;
  ReadOnlyDirectory read_only(directory_);
  if (!StopWithARecordOnlyMemoryHolds(read_only)) {
    GTEST_SKIP() << "the file system or the process cannot make a directory immutable";
  }
  read_only.Release();  // the disk takes files again
  {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
  }
  RecordOutbox second(Settings());  // the client of the next activation
  ASSERT_TRUE(second.Add("after"));
  const std::vector<std::string> received = ReceivedUpTo("after");
  const bool delivered = std::find(received.begin(), received.end(), "m") != received.end();
  EXPECT_TRUE(delivered || log.Count("lost") > 0)
    << "record m was dropped at the client change while its last line says it is kept in memory";
}

// The same record when the process ends before any outbox starts on the directory again: it is
// lost, and a line says so with its name instead of the last line saying it is kept.
TEST_F(RecordOutboxFiles, ARecordOnlyMemoryHeldIsNamedAsLostWhenTheProcessEndsFirst)
{
  fs::create_directories(directory_);
  if (!velkaron_test::SetImmutable(directory_, true)) {
    GTEST_SKIP() << "the file system or the process cannot make a directory immutable";
  }
  velkaron_test::SetImmutable(directory_, false);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT({
      RecordOutbox::Settings settings = Settings();
      settings.error_code = 7;
      settings.send = HoldingSend([](const std::string &) {return true;});  // the site stalls
      RecordOutbox outbox(std::move(settings));
      ReadOnlyDirectory read_only(directory_);
      read_only.Hold();
      outbox.Add("m");
      outbox.Stop();
      read_only.Release();
      std::exit(0);  // the ordinary end: what the process holds goes with it
    }, ::testing::ExitedWithCode(0), "ErrorCode: 7, .*record lost: m");
}

std::atomic<int> g_calls{0};

// The disk refused the removal of a record the site had accepted, then takes changes again: the
// record is not sent a second time in the same run when a record is kept beside the outbox.
TEST_F(RecordOutboxFiles, AnAcceptedRecordWhoseRemovalTheDiskRefusedIsNotSentAgain)
{
  g_calls = 0;
  RecordOutbox::Settings settings = Settings();
  settings.send = HoldingSend([](const std::string &) {return g_calls++ == 0;});
  RecordOutbox outbox(std::move(settings));
  ASSERT_TRUE(outbox.Add("a"));
  ASSERT_EQ((std::vector<std::string>{"a"}), ReceivedUpTo("a"));
  ReadOnlyDirectory read_only(directory_);
  if (!read_only.Hold()) {
    GTEST_SKIP() << "the file system or the process cannot make a directory immutable";
  }
  ASSERT_NO_FATAL_FAILURE(AnswerTheHeldCall(RecordOutbox::Delivery::kAccepted));
  ASSERT_EQ(0u, outbox.Pending());
  read_only.Release();
  std::string reason;
  ASSERT_TRUE(RecordOutbox::Store(directory_, "s", &reason)) << reason;
  EXPECT_EQ((std::vector<std::string>{"a", "s"}), ReceivedUpTo("s"))
    << "the site got an accepted record twice in one run";
}

// The task center is deactivated while the disk refuses a record, then, still inactive, keeps the
// record of a job that ends once the disk takes files again: the record handed over at the stop
// is on the disk as well, so that the kill that ends the process loses neither.
TEST_F(RecordOutboxFiles, ARecordHandedOverAtStopIsWrittenByTheNextStoreOnItsDirectory)
{
  ReadOnlyDirectory read_only(directory_);
  if (!StopWithARecordOnlyMemoryHolds(read_only)) {
    GTEST_SKIP() << "the file system or the process cannot make a directory immutable";
  }
  read_only.Release();  // the disk takes files again
  std::string reason;
  ASSERT_TRUE(RecordOutbox::Store(directory_, "s", &reason)) << reason;
  EXPECT_EQ((std::vector<std::string>{"a", "m", "s"}), OnTheDisk())
    << "a kill now loses record m although the disk took the later record s";
  RecordOutbox next(Settings());  // takes what memory still holds: a repeat starts clean
  ReceivedUpTo("m");
}


// The task center is inactive (no outbox runs on the directory) when a job ends while the disk
// refuses files, and the disk takes them again before the next activation: the job's record
// reaches the next outbox, as one an outbox held in memory at its stop does.
TEST_F(RecordOutboxFiles, ARecordStoredWhileTheDiskRefusesItReachesTheNextOutbox)
{
  fs::create_directories(directory_);
  ReadOnlyDirectory read_only(directory_);
  if (!read_only.Hold()) {
    GTEST_SKIP() << "the file system or the process cannot make a directory immutable";
  }
  std::string reason;
  RecordOutbox::Store(directory_, "m", &reason);
  read_only.Release();  // the disk takes files again
  RecordOutbox next(Settings());  // the client of the next activation
  ASSERT_TRUE(next.Add("after"));
  const std::vector<std::string> received = ReceivedUpTo("after");
  const bool delivered = std::find(received.begin(), received.end(), "m") != received.end();
  EXPECT_TRUE(delivered) << "the record of a job that ended while no outbox ran was dropped for a disk that refused "
    "it once";
}

// The disk refuses a record that is being sent, the task center is deactivated, and the site's
// acceptance arrives after the stop: the next outbox must not send the site that record again.
TEST_F(RecordOutboxFiles, ARecordOnlyMemoryHeldThatTheSiteAcceptsAfterTheStopIsNotSentAgain)
{
  ReadOnlyDirectory read_only(directory_);
  std::unique_ptr<RecordOutbox> first;
  if (!StopWhileTheSiteHoldsItsAnswer(read_only, &first)) {
    GTEST_SKIP() << "the file system or the process cannot make a directory immutable";
  }
  ASSERT_FALSE(HasFailure());
  // The site's late answer: it has m.
  ASSERT_NO_FATAL_FAILURE(AnswerTheHeldCall(RecordOutbox::Delivery::kAccepted));
  first.reset();
  read_only.Release();
  RecordOutbox second(Settings());  // the client of the next activation
  ASSERT_TRUE(second.Add("after"));
  EXPECT_EQ((std::vector<std::string>{"m", "after"}), ReceivedUpTo("after"))
    << "the site got a record it had accepted a second time";
}

// A folder that bears a record's name (made by hand, or by a tool that copied the outbox) is no
// record: the outbox passes it over with a line and sends the records beside it, whether it meets
// the folder at its load after a restart or beside it while it runs. It must not end the process,
// which at a load would then end again at every start.
class FolderWithARecordName : public RecordOutboxFiles,
  public ::testing::WithParamInterface<bool> {};

TEST_P(FolderWithARecordName, IsNoRecordAndEndsNothing)
{
  const bool outbox_running = GetParam();
  std::string reason;
  ASSERT_TRUE(RecordOutbox::Store(directory_, "kept", &reason)) << reason;
  const fs::path folder = fs::path(directory_) / "00000000000000000100.rec";
  if (!outbox_running) {
    fs::create_directories(folder);
  }
  EXPECT_EXIT({
      RecordOutbox outbox(Settings());
      ReceivedUpTo("kept");
      if (outbox_running) {
        fs::create_directories(folder);
        std::string ignored;
        RecordOutbox::Store(directory_, "stored", &ignored);  // the outbox looks again
      }
      outbox.Add("after");
      const std::vector<std::string> received = ReceivedUpTo("after");
      outbox.Stop();
      std::exit(received.back() == "after" ? 0 : 3);
    }, ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Where, FolderWithARecordName, ::testing::Values(false, true),
  [](const ::testing::TestParamInfo<bool> & info) {
    return info.param ? "BesideARunningOutbox" : "AtTheLoad";
  });

// The outbox folder is not there when a job ends while no outbox runs (the data part of the disk
// is not mounted yet); once it is, it holds the records an earlier run left. The record kept in
// memory meanwhile must not be written under the number of one of those, which it would replace.
std::atomic<int> g_folder_runs{0};

TEST_F(RecordOutboxFiles, ARecordStoredWhileItsFolderIsNotThereReplacesNoRecordFoundThereLater)
{
  // A folder this process has not used before, also when the test runs again.
  const std::string folder = directory_ + "/box" + std::to_string(g_folder_runs++);
  const std::string earlier = folder + ".earlier";
  fs::create_directories(earlier);
  // What the run before this one kept while no outbox ran, and then with its outbox's first add.
  std::ofstream(earlier + "/00000000000000000001.rec") << "old";
  std::ofstream(earlier + "/00000000000000000002.rec") << "older";
  std::ofstream(folder) << "";  // the folder cannot be listed nor made
  std::string reason;
  EXPECT_FALSE(RecordOutbox::Store(folder, "m", &reason));
  fs::remove(folder);
  fs::rename(earlier, folder);  // the folder is there now, with what the earlier run left
  ASSERT_TRUE(RecordOutbox::Store(folder, "s", &reason)) << reason;
  std::vector<std::string> on_disk;
  for (const fs::directory_entry & entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".rec") {
      std::ifstream in(entry.path(), std::ios::binary);
      on_disk.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  std::sort(on_disk.begin(), on_disk.end());
  EXPECT_EQ((std::vector<std::string>{"m", "old", "older", "s"}), on_disk)
    << "a record of the earlier run was replaced by one memory held";
}

// The disk refuses a record that is being sent and the task center is deactivated; a job ends
// while it is inactive once the disk takes files again, and the site's acceptance of the first
// record arrives after that: the next outbox must not send the site that record again.
TEST_F(RecordOutboxFiles, ARecordHandedOverThatTheSiteAcceptsAfterAStoreWroteItIsNotSentAgain)
{
  ReadOnlyDirectory read_only(directory_);
  std::unique_ptr<RecordOutbox> first;
  if (!StopWhileTheSiteHoldsItsAnswer(read_only, &first)) {
    GTEST_SKIP() << "the file system or the process cannot make a directory immutable";
  }
  ASSERT_FALSE(HasFailure());
  read_only.Release();
  std::string reason;
  ASSERT_TRUE(RecordOutbox::Store(directory_, "s", &reason)) << reason;
  // The site's late answer: it has m.
  ASSERT_NO_FATAL_FAILURE(AnswerTheHeldCall(RecordOutbox::Delivery::kAccepted));
  first.reset();
  RecordOutbox second(Settings());  // the client of the next activation
  ASSERT_TRUE(second.Add("after"));
  EXPECT_EQ((std::vector<std::string>{"m", "s", "after"}), ReceivedUpTo("after"))
    << "the site got a record it had accepted a second time";
}

// A record file far larger than any record (a file system's damage, or a stray file copied in
// under a record's name; sparse here, so that it costs no disk) is no record to hold in memory:
// the outbox passes it over with a line and sends the records beside it, at its load after a
// restart as at every later start. It must not end the process, which would then end at every
// start.
TEST_F(RecordOutboxFiles, ARecordFileFarPastTheByteBoundEndsNothing)
{
  std::string reason;
  fs::create_directories(directory_);
  const fs::path huge = fs::path(directory_) / "00000000000000000001.rec";
  const std::string cannot = velkaron_test::MakeFileTooLargeToHold(huge);
  if (!cannot.empty()) {
    GTEST_SKIP() << cannot;
  }
  ASSERT_TRUE(RecordOutbox::Store(directory_, "kept", &reason)) << reason;
  EXPECT_EXIT({
      RecordOutbox outbox(Settings());
      outbox.Add("after");
      const std::vector<std::string> received = ReceivedUpTo("after");
      outbox.Stop();
      std::exit(received == std::vector<std::string>{"kept", "after"} ? 0 : 3);
    }, ::testing::ExitedWithCode(0), "");
  fs::remove(huge);
}

// The bound drops the oldest record for a new one and the process is killed (as every stop ends
// it) while the new one is written: the older record is dropped only once the new one is on the
// disk, so it is still there and nothing has named it as dropped.
TEST_F(RecordOutboxFiles, ARecordTheBoundDropsIsNamedBeforeAKillEndsTheAdd)
{
  RecordOutbox::Settings settings = Settings();
  settings.max_records = 1;
  settings.error_code = 7;
  settings.send = HoldingSend([](const std::string &) {return true;});  // the site stalls
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT({
      RecordOutbox outbox(settings);
      outbox.Add("a");
      ReceivedUpTo("a");
      common_util::SetReplaceFileHook([](const std::string &) {std::raise(SIGKILL);});
      outbox.Add("b");  // past the bound: "a" goes once "b" is on the disk
      std::_Exit(0);
    }, ::testing::KilledBySignal(SIGKILL), "");
  EXPECT_EQ((std::vector<std::string>{"a"}), OnTheDisk());
}

// The same kill once the new record is on the disk, right after the line that names the dropped
// one: the line was said, and the dropped record's file has not gone without it.
TEST_F(RecordOutboxFiles, ADroppedRecordIsNamedBeforeItsFileGoes)
{
  RecordOutbox::Settings settings = Settings();
  settings.max_records = 1;
  settings.error_code = 7;
  settings.send = HoldingSend([](const std::string &) {return true;});  // the site stalls
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT({
      velkaron_test::LogCapture log(true);
      RecordOutbox outbox(settings);
      outbox.Add("a");
      ReceivedUpTo("a");
      log.KillAfterLineContaining("oldest record dropped: a");
      outbox.Add("b");
      std::_Exit(0);
    }, ::testing::KilledBySignal(SIGKILL), "ErrorCode: 7, .*oldest record dropped: a");
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), OnTheDisk());
}

// Records kept while no client ran (a Store each) are more than the outbox's bound: the next
// outbox keeps to its bound from its load, with a line for each record it drops, not only from
// its next add on.
TEST_F(RecordOutboxFiles, RecordsStoredPastTheBoundAreBoundedAtTheLoad)
{
  std::string reason;
  for (const char * record : {"s1", "s2", "s3"}) {
    ASSERT_TRUE(RecordOutbox::Store(directory_, record, &reason)) << reason;
  }
  velkaron_test::LogCapture log;
  RecordOutbox::Settings settings = Settings();
  settings.max_records = 2;
  settings.error_code = 7;
  settings.send = HoldingSend([](const std::string &) {return true;});  // the site stalls
  RecordOutbox outbox(std::move(settings));  // loads in its constructor
  EXPECT_LE(outbox.Pending(), 2u) << "the queue holds more records than its bound";
  EXPECT_LE(OnTheDisk().size(), 2u) << "the outbox keeps more record files than its bound";
  EXPECT_EQ(1u, log.Count("ErrorCode: 7, outbox " + directory_ + " is full"));
  StopAndFailHeld(&outbox);
}

// Records kept beside a running outbox (a Store each, from a client's last words) are more than
// its bound: the outbox keeps to its bound as it takes them, with a line for the record it drops,
// not only from its next add on.
TEST_F(RecordOutboxFiles, RecordsStoredBesideARunningOutboxPastTheBoundAreBoundedAsItTakesThem)
{
  velkaron_test::LogCapture log;
  RecordOutbox::Settings settings = Settings();
  settings.max_records = 2;
  settings.error_code = 7;
  settings.send = HoldingSend([](const std::string &) {return true;});  // the site stalls
  RecordOutbox outbox(std::move(settings));
  std::string reason;
  for (const char * record : {"s1", "s2", "s3"}) {
    ASSERT_TRUE(RecordOutbox::Store(directory_, record, &reason)) << reason;
  }
  const std::string full = "ErrorCode: 7, outbox " + directory_ + " is full";
  EXPECT_TRUE(log.WaitForLineContaining(full)) << "the outbox took records past its bound";
  EXPECT_EQ(2u, outbox.Pending()) << "the queue holds more records than its bound";
  EXPECT_EQ(1u, log.Count(full));
  StopAndFailHeld(&outbox);
}

// A record past the bound is added and the process ends before it is on the disk (killed while
// it is written, as every stop ends the process, or the disk is full and the process ends before
// it takes files again): the record the bound would push out is kept until the new one is there,
// so the next process still has it (the add cut short had no record on the disk to keep).
struct KilledAddCase
{
  const char * name;
  size_t max_records;
  size_t max_bytes;
  velkaron_test::WriteFault fault;
};
void PrintTo(const KilledAddCase & c, std::ostream * os) {*os << c.name;}

class AddPastTheBoundCutShort : public RecordOutboxFiles,
  public ::testing::WithParamInterface<KilledAddCase> {};

TEST_P(AddPastTheBoundCutShort, LeavesTheOlderRecordOnTheDisk)
{
  std::string reason;
  ASSERT_TRUE(RecordOutbox::Store(directory_, "aaaa", &reason)) << reason;
  velkaron_test::ExpectWriterStopped(GetParam().fault, [this] {
      RecordOutbox::Settings settings = Settings();
      settings.max_records = GetParam().max_records;
      settings.max_bytes = GetParam().max_bytes;
      settings.send = HoldingSend([](const std::string &) {return true;});  // the site is down
      auto outbox = std::make_unique<RecordOutbox>(std::move(settings));
      ReceivedUpTo("aaaa");
      outbox->Add("bbbb");
      outbox.release();  // the process ends with it, as a kill ends it
    });
  EXPECT_EQ((std::vector<std::string>{"aaaa"}), OnTheDisk())
    << "the outbox gave up the record it had kept before the one being added was on the disk";
}

INSTANTIATE_TEST_SUITE_P(Bounds, AddPastTheBoundCutShort, ::testing::Values(
    KilledAddCase{"KilledAtTheRecordBound", 1, 64u << 20,
      velkaron_test::WriteFault::kKilledBeforeRename},
    KilledAddCase{"KilledAtTheByteBound", 1000, 6, velkaron_test::WriteFault::kKilledBeforeRename},
    KilledAddCase{"DiskFullAtTheRecordBound", 1, 64u << 20, velkaron_test::WriteFault::kDiskFull}),
  [](const ::testing::TestParamInfo<KilledAddCase> & info) {return std::string(info.param.name);});

}  // namespace

namespace
{

// An add whose write is under way when the outbox stops: the disk refuses the file once the stop
// is done (the directory turns read-only between the flush and the rename).
std::mutex g_stop_mutex;
std::condition_variable g_stop_changed;
bool g_add_writing = false;
bool g_stop_done = false;

void RefuseTheRenameOnceStopped(const std::string & path)
{
  std::unique_lock<std::mutex> lock(g_stop_mutex);
  g_add_writing = true;
  g_stop_changed.notify_all();
  g_stop_changed.wait(lock, [] {return g_stop_done;});
  velkaron_test::SetImmutable(fs::path(path).parent_path().string(), true);
}

// A task's record is added on its own thread while the client is shut down (the deactivation)
// and the disk refuses the record's file: the add took it, so it is handed to the next outbox on
// the directory as any record a stopped outbox could not write, never lost without a word.
TEST_F(RecordOutboxFiles, ARecordAddedWhileTheOutboxStopsThatTheDiskRefusesReachesTheNextOutbox)
{
  fs::create_directories(directory_);
  ReadOnlyDirectory read_only(directory_);
  if (!read_only.Hold()) {
    GTEST_SKIP() << "the directory cannot be made immutable here";
  }
  read_only.Release();
  RecordOutbox::Settings settings = Settings();
  settings.send = HoldingSend([](const std::string &) {return true;});  // the site stalls
  RecordOutbox outbox(settings);
  g_add_writing = false;
  g_stop_done = false;
  common_util::SetReplaceFileHook(RefuseTheRenameOnceStopped);
  bool added = false;
  std::thread adder([&] {added = outbox.Add("m");});
  {
    std::unique_lock<std::mutex> lock(g_stop_mutex);
    ASSERT_TRUE(g_stop_changed.wait_for(lock, std::chrono::seconds(10), [] {
        return g_add_writing;
      }));
  }
  outbox.Stop();
  {
    std::lock_guard<std::mutex> lock(g_stop_mutex);
    g_stop_done = true;
  }
  g_stop_changed.notify_all();
  adder.join();
  common_util::SetReplaceFileHook(nullptr);
  velkaron_test::SetImmutable(directory_, false);
  ASSERT_TRUE(added) << "the add did not take the record";
  RecordOutbox next(Settings());  // loads in its constructor
  EXPECT_EQ(1u, next.Pending() + OnTheDisk().size())
    << "a record the add took is neither on the disk nor with the next outbox";
  next.Stop();
}

// The bound drops a record for a new one the disk refuses, so the dropped record's file waits;
// the disk takes files again and the next add writes its record, dropping the one only memory
// held: every queued record is on the disk now, and the dropped record's file is to go.
TEST_F(RecordOutboxFiles, ADroppedRecordsFileGoesOnceTheDiskTakesTheNextRecord)
{
  fs::create_directories(directory_);
  ReadOnlyDirectory read_only(directory_);
  RecordOutbox::Settings settings = Settings();
  settings.max_records = 1;
  settings.send = HoldingSend([](const std::string &) {return true;});  // the site stalls
  RecordOutbox outbox(settings);
  ASSERT_TRUE(outbox.Add("a"));
  ReceivedUpTo("a");
  if (!read_only.Hold()) {
    StopAndFailHeld(&outbox);
    GTEST_SKIP() << "the directory cannot be made immutable here";
  }
  ASSERT_TRUE(outbox.Add("b"));  // only memory holds it; "a" is dropped, its file waits
  read_only.Release();
  ASSERT_TRUE(outbox.Add("c"));  // on the disk; "b" is dropped
  EXPECT_EQ(1u, outbox.OnDisk());
  EXPECT_EQ((std::vector<std::string>{"c"}), OnTheDisk())
    << "a dropped record's file stays while every queued record is on the disk";
  StopAndFailHeld(&outbox);
}

}  // namespace
