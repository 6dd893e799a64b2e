// The outbox's files: a record added is on the disk until the server has accepted it, whichever
// sender comes and goes and wherever a kill stops the writer.
#include <fcntl.h>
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
#include <map>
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
#include "support/clock/manual_clock.h"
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

  void TearDown() override
  {
    outbox_.reset();
    common_util::SetReplaceFileHook(nullptr);
  }

  RecordOutbox::Settings Settings()
  {
    RecordOutbox::Settings settings = WithoutASender();
    settings.send = AnsweringSend(RecordOutbox::Delivery::kAccepted);
    return settings;
  }

  // The outbox as the process makes it at its start: nobody sends until a client attaches.
  RecordOutbox::Settings WithoutASender()
  {
    RecordOutbox::Settings settings;
    settings.directory = directory_;
    settings.describe = [](const std::string & bytes) -> std::optional<std::string> {
        return bytes.empty() ? std::nullopt : std::optional<std::string>(bytes);
      };
    return settings;
  }

  // Record files an earlier run of the process left in the directory, numbered after those there
  // as its outbox numbered them.
  void LeftByAnEarlierRun(const std::vector<std::string> & records)
  {
    fs::create_directories(directory_);
    uint64_t last = 0;
    for (const fs::directory_entry & entry : fs::directory_iterator(directory_)) {
      const std::string name = entry.path().filename().string();
      if (name.size() > 20 && std::all_of(name.begin(), name.begin() + 20, ::isdigit)) {
        last = std::max<uint64_t>(last, std::stoull(name.substr(0, 20)));
      }
    }
    for (const std::string & record : records) {
      char name[32];
      std::snprintf(name, sizeof(name), "%020llu.rec", static_cast<unsigned long long>(++last));
      std::string reason;
      ASSERT_TRUE(common_util::ReplaceFile(directory_ + "/" + name, record, &reason)) << reason;
    }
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
  // "m" through the test's outbox (outbox_) and goes (the deactivation) while the site's answer to
  // it is held. False when the directory cannot be made immutable here.
  bool DetachWhileTheSiteHoldsItsAnswer(ReadOnlyDirectory & read_only)
  {
    fs::create_directories(directory_);
    outbox_ = std::make_unique<RecordOutbox>(WithoutASender());
    if (!read_only.Hold()) {
      return false;
    }
    const RecordOutbox::SenderId client =
      outbox_->Attach(HoldingSend([](const std::string &) {return true;}));  // the site is slow
    EXPECT_TRUE(outbox_->Add("m"));
    EXPECT_EQ((std::vector<std::string>{"m"}), ReceivedUpTo("m"));
    outbox_->Detach(client);  // the deactivation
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

  // A client whose site stalls sends record "a" through the test's outbox (outbox_); then the disk
  // refuses files (while `read_only` holds), record "m" is kept in memory only, and the client of
  // the deactivation goes: its sender is taken back and its calls fail. False when the directory
  // cannot be made immutable here.
  bool DetachWithARecordOnlyMemoryHolds(ReadOnlyDirectory & read_only)
  {
    RecordOutbox::Settings settings = WithoutASender();
    settings.error_code = 7;
    outbox_ = std::make_unique<RecordOutbox>(std::move(settings));
    const RecordOutbox::SenderId client =
      outbox_->Attach(HoldingSend([](const std::string &) {return true;}));  // the site stalls
    EXPECT_TRUE(outbox_->Add("a"));
    EXPECT_EQ((std::vector<std::string>{"a"}), ReceivedUpTo("a"));
    if (!read_only.Hold()) {
      return false;
    }
    EXPECT_TRUE(outbox_->Add("m"));
    EXPECT_EQ(1u, outbox_->Pending() - outbox_->OnDisk());
    outbox_->Detach(client);
    FailHeld();
    return true;
  }

  // The calls the site held fail (their client went): their records stay queued.
  void FailHeld()
  {
    std::lock_guard<std::mutex> lock(held_mutex_);
    for (RecordOutbox::Done & done : std::exchange(held_, {})) {
      done(RecordOutbox::Delivery::kFailed);
    }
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
  // The one outbox of the directory, where a test keeps it across its clients; last, so that it
  // stops before what its senders use goes.
  std::unique_ptr<RecordOutbox> outbox_;
};

RecordOutbox * g_outbox = nullptr;
std::atomic<bool> g_second_started{false};
std::atomic<bool> g_second_stored{false};

// Two tasks ending at once while no upload client runs (before the task center has made one, or
// after it stopped its own) add their records to the outbox nobody sends from: the second one,
// between the flush and the rename of the first, must not take the first one's file for a kill's
// leftover, and both go once a client attaches.
TEST_F(RecordOutboxFiles, TwoAddsAtOnceWithoutAClientKeepBothRecords)
{
  RecordOutbox outbox(WithoutASender());
  g_outbox = &outbox;
  g_second_started = false;
  g_second_stored = false;
  common_util::SetReplaceFileHook([](const std::string &) {
      if (!g_second_started.exchange(true)) {
        g_second_stored = g_outbox->Add("second");
      }
    });
  const bool first_stored = outbox.Add("first");
  common_util::SetReplaceFileHook(nullptr);
  EXPECT_TRUE(g_second_stored.load());
  EXPECT_TRUE(first_stored) << "the first record was lost";

  outbox.Attach(AnsweringSend(RecordOutbox::Delivery::kAccepted));
  EXPECT_EQ((std::vector<std::string>{"first", "second"}), ReceivedUpTo("second"));
}

// A record added while the client is gone (a task still ending after the task center was stopped)
// goes once the next client attaches, before the records added after it, without a restart.
TEST_F(RecordOutboxFiles, ARecordAddedBetweenTwoClientsIsSentByTheNext)
{
  RecordOutbox outbox(WithoutASender());
  outbox.Detach(outbox.Attach(AnsweringSend(RecordOutbox::Delivery::kAccepted)));
  ASSERT_TRUE(outbox.Add("stored"));
  outbox.Attach(AnsweringSend(RecordOutbox::Delivery::kAccepted));
  ASSERT_TRUE(outbox.Add("added"));
  EXPECT_EQ((std::vector<std::string>{"stored", "added"}), ReceivedUpTo("added")) <<
    "the stored record waits for the next restart";
}

// A task ends and adds its record before the first client attaches (the task center is not
// active yet): it goes after what an earlier run left and before what is added later.
TEST_F(RecordOutboxFiles, ARecordAddedBeforeTheFirstClientGoesInItsOrder)
{
  ASSERT_NO_FATAL_FAILURE(LeftByAnEarlierRun({"old"}));
  RecordOutbox outbox(WithoutASender());  // made where the process starts
  ASSERT_TRUE(outbox.Add("stored"));
  outbox.Attach(AnsweringSend(RecordOutbox::Delivery::kAccepted));
  ASSERT_TRUE(outbox.Add("added"));
  EXPECT_EQ((std::vector<std::string>{"old", "stored", "added"}), ReceivedUpTo("added")) <<
    "the stored record waits for the next restart";
}

std::atomic<bool> g_adds_done{false};

// The bound drops the record in flight while an add is between its write and its rename and two
// more records are added: the record of that add, numbered before them, goes before them. The
// byte bound drops it, so that the record still fits the record bound.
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
  ASSERT_TRUE(outbox.Add("stored"));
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

// A record past the whole byte bound that an earlier run kept under a larger bound goes alone when
// the next record passes the bound.
TEST_F(RecordOutboxFiles, ARecordLeftPastTheByteBoundGoesAloneWhenTheBoundIsPassed)
{
  const std::string large(20, 'x');
  ASSERT_NO_FATAL_FAILURE(LeftByAnEarlierRun({"a1", large}));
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

// Two records past the whole byte bound that an earlier run kept under a larger bound go aside
// together when the next record passes the bound: the set-aside bound then keeps the one set
// aside last, as it does for one at a time, not none of them.
TEST_F(RecordOutboxFiles, TwoRecordsPastTheByteBoundSetAsideAtOnceKeepTheNewer)
{
  const std::string first(20, 'x');
  const std::string second(20, 'y');
  ASSERT_NO_FATAL_FAILURE(LeftByAnEarlierRun({first, second}));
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


// A record that no longer parses (a text cut inside a character) can never be sent: wherever the
// outbox meets it, in a file at its load or added while it runs, it is set aside with an error
// line, as the send of such a record does, not passed over.
struct UnreadableCase
{
  const char * name;
  bool outbox_running;  // added to a running outbox, else left before the outbox starts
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
    ASSERT_TRUE(outbox->Add(""));  // no record: "" parses not
  } else {
    ASSERT_NO_FATAL_FAILURE(LeftByAnEarlierRun({""}));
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
  ASSERT_NO_FATAL_FAILURE(LeftByAnEarlierRun({large}));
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
// activated again before the disk takes files again: the record only memory held reaches the next
// client, or its loss is said; not dropped with a line that it is kept.
TEST_F(RecordOutboxFiles, ARecordOnlyMemoryHeldOutlivesTheClientThatHeldIt)
{
  velkaron_test::LogCapture log;
  ReadOnlyDirectory read_only(directory_);
  if (!DetachWithARecordOnlyMemoryHolds(read_only)) {
    GTEST_SKIP() << "the file system or the process cannot make a directory immutable";
  }
  read_only.Release();  // the disk takes files again
  {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
  }
  outbox_->Attach(AnsweringSend(RecordOutbox::Delivery::kAccepted));  // the next activation
  ASSERT_TRUE(outbox_->Add("after"));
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
// record is not sent a second time in the same run when the next record is added.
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
  ASSERT_TRUE(outbox.Add("s"));
  EXPECT_EQ((std::vector<std::string>{"a", "s"}), ReceivedUpTo("s"))
    << "the site got an accepted record twice in one run";
}

// The task center is deactivated while the disk refuses a record, then, still inactive, adds the
// record of a job that ends once the disk takes files again: the record memory held is on the
// disk as well, so that the kill that ends the process loses neither.
TEST_F(RecordOutboxFiles, ARecordOnlyMemoryHeldIsWrittenByTheNextAddWhileNoClientRuns)
{
  ReadOnlyDirectory read_only(directory_);
  if (!DetachWithARecordOnlyMemoryHolds(read_only)) {
    GTEST_SKIP() << "the file system or the process cannot make a directory immutable";
  }
  read_only.Release();  // the disk takes files again
  ASSERT_TRUE(outbox_->Add("s"));
  EXPECT_EQ((std::vector<std::string>{"a", "m", "s"}), OnTheDisk())
    << "a kill now loses record m although the disk took the later record s";
  outbox_->Attach(AnsweringSend(RecordOutbox::Delivery::kAccepted));  // a repeat starts clean
  ReceivedUpTo("m");
}


// A file appears under the number of a record memory holds while the disk refused it; once the
// disk takes files again that record is written under its number only after the file there is
// set aside with an error line, as a file under the number an add takes is.
TEST_F(RecordOutboxFiles, AFileAppearingUnderTheNumberOfARecordOnlyMemoryHeldIsNotWrittenOver)
{
  ReadOnlyDirectory read_only(directory_);
  if (!DetachWithARecordOnlyMemoryHolds(read_only)) {
    GTEST_SKIP() << "the file system or the process cannot make a directory immutable";
  }
  read_only.Release();  // the disk takes files again
  std::ofstream(fs::path(directory_) / "00000000000000000002.rec", std::ios::binary)
    << "appeared";
  velkaron_test::LogCapture log;
  ASSERT_TRUE(outbox_->Add("s"));
  std::ifstream written(fs::path(directory_) / "00000000000000000002.rec", std::ios::binary);
  EXPECT_EQ("m", std::string(std::istreambuf_iterator<char>(written), {}));
  bool kept = false;
  for (const fs::directory_entry & entry : fs::directory_iterator(directory_)) {
    std::ifstream in(entry.path(), std::ios::binary);
    kept = kept || std::string(std::istreambuf_iterator<char>(in), {}) == "appeared";
  }
  EXPECT_TRUE(kept) << "a record held in memory was written over a file the outbox did not write";
  EXPECT_EQ(1u, log.Count("ErrorCode: 7, outbox file " +
    (fs::path(directory_) / "00000000000000000002.rec").string() + " appeared under"));
}

// The task center is inactive (no client sends from the outbox) when a job ends while the disk
// refuses files, and the disk takes them again before the next activation: the job's record
// reaches the next client, as one memory held when a client went does.
TEST_F(RecordOutboxFiles, ARecordAddedWhileNoClientRunsAndTheDiskRefusesItReachesTheNextClient)
{
  fs::create_directories(directory_);
  RecordOutbox outbox(WithoutASender());
  ReadOnlyDirectory read_only(directory_);
  if (!read_only.Hold()) {
    GTEST_SKIP() << "the file system or the process cannot make a directory immutable";
  }
  outbox.Add("m");
  read_only.Release();  // the disk takes files again
  outbox.Attach(AnsweringSend(RecordOutbox::Delivery::kAccepted));  // the next activation
  ASSERT_TRUE(outbox.Add("after"));
  const std::vector<std::string> received = ReceivedUpTo("after");
  const bool delivered = std::find(received.begin(), received.end(), "m") != received.end();
  EXPECT_TRUE(delivered) << "the record of a job that ended while no outbox ran was dropped for a disk that refused "
    "it once";
}

// The disk refuses a record that is being sent, the task center is deactivated, and the site's
// acceptance arrives after the client went: the next client must not send the site that record
// again.
TEST_F(RecordOutboxFiles, ARecordOnlyMemoryHeldThatTheSiteAcceptsAfterTheClientWentIsNotSentAgain)
{
  ReadOnlyDirectory read_only(directory_);
  if (!DetachWhileTheSiteHoldsItsAnswer(read_only)) {
    GTEST_SKIP() << "the file system or the process cannot make a directory immutable";
  }
  ASSERT_FALSE(HasFailure());
  // The site's late answer: it has m.
  ASSERT_NO_FATAL_FAILURE(AnswerTheHeldCall(RecordOutbox::Delivery::kAccepted));
  read_only.Release();
  outbox_->Attach(AnsweringSend(RecordOutbox::Delivery::kAccepted));  // the next activation
  ASSERT_TRUE(outbox_->Add("after"));
  EXPECT_EQ((std::vector<std::string>{"m", "after"}), ReceivedUpTo("after"))
    << "the site got a record it had accepted a second time";
}

// A folder that bears a record's name (made by hand, or by a tool that copied the outbox) is no
// record: the outbox passes it over with a line and sends the records beside it, whether the
// folder is there at its load after a restart or appears beside it while it runs. It must not end
// the process, which at a load would then end again at every start.
class FolderWithARecordName : public RecordOutboxFiles,
  public ::testing::WithParamInterface<bool> {};

TEST_P(FolderWithARecordName, IsNoRecordAndEndsNothing)
{
  const bool outbox_running = GetParam();
  ASSERT_NO_FATAL_FAILURE(LeftByAnEarlierRun({"kept"}));
  const fs::path folder = fs::path(directory_) / "00000000000000000100.rec";
  if (!outbox_running) {
    fs::create_directories(folder);
  }
  EXPECT_EXIT({
      RecordOutbox outbox(Settings());
      ReceivedUpTo("kept");
      if (outbox_running) {
        fs::create_directories(folder);
        outbox.Add("stored");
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

// The outbox folder is not there when the process starts and a job ends (the data part of the disk
// is not mounted yet); once it is, it holds the records an earlier run left. The record kept in
// memory meanwhile must not be written under the number of one of those, which it would replace.
std::atomic<int> g_folder_runs{0};

TEST_F(RecordOutboxFiles, ARecordAddedWhileItsFolderIsNotThereReplacesNoRecordFoundThereLater)
{
  // A folder this process has not used before, also when the test runs again.
  const std::string folder = directory_ + "/box" + std::to_string(g_folder_runs++);
  const std::string earlier = folder + ".earlier";
  fs::create_directories(earlier);
  // What the run before this one kept while no outbox ran, and then with its outbox's first add.
  std::ofstream(earlier + "/00000000000000000001.rec") << "old";
  std::ofstream(earlier + "/00000000000000000002.rec") << "older";
  std::ofstream(folder) << "";  // the folder cannot be listed nor made
  RecordOutbox::Settings settings = WithoutASender();
  settings.directory = folder;
  RecordOutbox outbox(std::move(settings));
  ASSERT_TRUE(outbox.Add("m"));
  EXPECT_EQ(0u, outbox.OnDisk());
  fs::remove(folder);
  fs::rename(earlier, folder);  // the folder is there now, with what the earlier run left
  ASSERT_TRUE(outbox.Add("s"));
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

// The same folder appears while a record memory held is being sent: the load that takes in what
// the folder held numbers that record anew, and the site's answer to it still counts, so the
// records behind it go.
TEST_F(RecordOutboxFiles, AnAnswerToARecordSentBeforeItsFolderCouldBeReadStillCounts)
{
  const std::string folder = directory_ + "/box" + std::to_string(g_folder_runs++);
  const std::string earlier = folder + ".earlier";
  fs::create_directories(earlier);
  std::ofstream(earlier + "/00000000000000000001.rec") << "old";
  std::ofstream(folder) << "";  // the folder cannot be listed nor made
  RecordOutbox::Settings settings = WithoutASender();
  settings.directory = folder;
  RecordOutbox outbox(std::move(settings));
  outbox.Attach(HoldingSend([](const std::string & bytes) {return bytes == "m";}));
  ASSERT_TRUE(outbox.Add("m"));
  ASSERT_EQ(std::vector<std::string>{"m"}, ReceivedUpTo("m"));  // sent from memory
  fs::remove(folder);
  fs::rename(earlier, folder);  // the folder is there now, with what the earlier run left
  ASSERT_TRUE(outbox.Add("s"));
  ASSERT_NO_FATAL_FAILURE(AnswerTheHeldCall(RecordOutbox::Delivery::kAccepted));
  EXPECT_EQ((std::vector<std::string>{"m", "old", "s"}), ReceivedUpTo("s"))
    << "the answer to the record sent before the load was not taken";
  outbox.Stop();
}

// The disk refuses a record that is being sent and the task center is deactivated; a job ends
// while it is inactive once the disk takes files again, and the site's acceptance of the first
// record arrives after that: the next client must not send the site that record again.
TEST_F(RecordOutboxFiles, ARecordOnlyMemoryHeldThatTheSiteAcceptsAfterTheNextAddWroteItIsNotSentAgain)
{
  ReadOnlyDirectory read_only(directory_);
  if (!DetachWhileTheSiteHoldsItsAnswer(read_only)) {
    GTEST_SKIP() << "the file system or the process cannot make a directory immutable";
  }
  ASSERT_FALSE(HasFailure());
  read_only.Release();
  ASSERT_TRUE(outbox_->Add("s"));
  // The site's late answer: it has m.
  ASSERT_NO_FATAL_FAILURE(AnswerTheHeldCall(RecordOutbox::Delivery::kAccepted));
  outbox_->Attach(AnsweringSend(RecordOutbox::Delivery::kAccepted));  // the next activation
  ASSERT_TRUE(outbox_->Add("after"));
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
  ASSERT_NO_FATAL_FAILURE(LeftByAnEarlierRun({"kept"}));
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

// Records an earlier run left (under a larger bound) are more than the outbox's bound: the next
// outbox keeps to its bound from its load, with a line for each record it drops, not only from
// its next add on.
TEST_F(RecordOutboxFiles, RecordsLeftPastTheBoundAreBoundedAtTheLoad)
{
  ASSERT_NO_FATAL_FAILURE(LeftByAnEarlierRun({"s1", "s2", "s3"}));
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

// Records added while the site stalls (the last words of a client's tasks) are more than the
// outbox's bound: it keeps to its bound as it takes them, with a line for the record it drops.
TEST_F(RecordOutboxFiles, RecordsAddedPastTheBoundAreBoundedAsItTakesThem)
{
  velkaron_test::LogCapture log;
  RecordOutbox::Settings settings = Settings();
  settings.max_records = 2;
  settings.error_code = 7;
  settings.send = HoldingSend([](const std::string &) {return true;});  // the site stalls
  RecordOutbox outbox(std::move(settings));
  for (const char * record : {"s1", "s2", "s3"}) {
    ASSERT_TRUE(outbox.Add(record));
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
  ASSERT_NO_FATAL_FAILURE(LeftByAnEarlierRun({"aaaa"}));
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

// An add whose write is under way when its client goes or the outbox stops: the disk refuses the
// file once that step is done (the directory turns read-only between the flush and the rename).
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

// Whether `directory` can be made to refuse files here (it takes them again at once).
bool DirectoryCanTurnAway(const std::string & directory)
{
  fs::create_directories(directory);
  ReadOnlyDirectory read_only(directory);
  return read_only.Hold();
}

// Adds "m" on a thread of its own, runs `step` once the add is writing, and lets the disk refuse
// the file after it; whether the add took the record.
bool AddWhileTheDiskTurnsAway(RecordOutbox & outbox, const std::function<void()> & step)
{
  g_add_writing = false;
  g_stop_done = false;
  common_util::SetReplaceFileHook(RefuseTheRenameOnceStopped);
  bool added = false;
  std::thread adder([&] {added = outbox.Add("m");});
  {
    std::unique_lock<std::mutex> lock(g_stop_mutex);
    EXPECT_TRUE(g_stop_changed.wait_for(lock, std::chrono::seconds(10), [] {
        return g_add_writing;
      }));
  }
  step();
  {
    std::lock_guard<std::mutex> lock(g_stop_mutex);
    g_stop_done = true;
  }
  g_stop_changed.notify_all();
  adder.join();
  common_util::SetReplaceFileHook(nullptr);
  return added;
}

// A task's record is added on its own thread while the client is shut down (the deactivation)
// and the disk refuses the record's file: the add took it, so the outbox keeps it for the next
// client as any record the disk could not take, never lost without a word.
TEST_F(RecordOutboxFiles, ARecordAddedWhileTheClientGoesThatTheDiskRefusesReachesTheNextClient)
{
  if (!DirectoryCanTurnAway(directory_)) {
    GTEST_SKIP() << "the directory cannot be made immutable here";
  }
  RecordOutbox outbox(WithoutASender());
  const RecordOutbox::SenderId client =
    outbox.Attach(HoldingSend([](const std::string &) {return true;}));  // the site stalls
  const bool added = AddWhileTheDiskTurnsAway(outbox, [&] {outbox.Detach(client);});
  velkaron_test::SetImmutable(directory_, false);
  ASSERT_TRUE(added) << "the add did not take the record";
  EXPECT_EQ(1u, outbox.Pending() + OnTheDisk().size())
    << "a record the add took is neither on the disk nor with the outbox for the next client";
  outbox.Attach(AnsweringSend(RecordOutbox::Delivery::kAccepted));  // the next activation
  ReceivedUpTo("m");
  outbox.Stop();
}

// The same add while the outbox stops, as the process ends: nothing would write the record the
// disk refuses nor send it, so the add refuses it to its caller (which says so) instead of
// saying that it keeps it.
TEST_F(RecordOutboxFiles, ARecordTheDiskRefusesWhileTheOutboxStopsIsRefusedToItsCaller)
{
  if (!DirectoryCanTurnAway(directory_)) {
    GTEST_SKIP() << "the directory cannot be made immutable here";
  }
  velkaron_test::LogCapture log;
  RecordOutbox::Settings settings = Settings();
  settings.error_code = 7;
  RecordOutbox outbox(std::move(settings));
  const bool added = AddWhileTheDiskTurnsAway(outbox, [&outbox] {outbox.Stop();});
  velkaron_test::SetImmutable(directory_, false);
  EXPECT_FALSE(added) << "the add took a record nobody will write nor send";
  EXPECT_EQ(0u, outbox.Pending());
  EXPECT_EQ(0u, log.Count("kept in memory only: m")) << "a line says the lost record is kept";
}

// A file of the outbox's form that its outbox could not have written (left by a foreign writer, or
// a name the disk corrupted) is set aside with a line and never taken into the numbering, so the
// numbers never wrap over a record still unsent nor read one file under another's name; a name
// near the end of the numbers the outbox gives is its own, numbered again with the others. Rows
// are names a fuzzer of the outbox folder leaves beside record 1 while the site stalls.
struct NumberingCase
{
  const char * name;
  const char * left;  // the file's name, beside record 1; it holds the record "left"
  bool own;  // a record of the outbox's, sent in its order
};

void PrintTo(const NumberingCase & c, std::ostream * os) {*os << c.name;}

class FileNumbering : public RecordOutboxFiles,
  public ::testing::WithParamInterface<NumberingCase> {};

TEST_P(FileNumbering, NeverWrapsAndNeverSendsAForeignFile)
{
  const NumberingCase & c = GetParam();
  ASSERT_NO_FATAL_FAILURE(LeftByAnEarlierRun({"one"}));
  std::ofstream(fs::path(directory_) / c.left, std::ios::binary) << "left";
  velkaron_test::LogCapture log;
  {
    RecordOutbox::Settings settings = Settings();
    settings.error_code = 7;
    settings.send = HoldingSend([](const std::string &) {return true;});  // the site stalls
    RecordOutbox outbox(std::move(settings));
    for (const char * record : {"x", "y", "z", "w"}) {
      ASSERT_TRUE(outbox.Add(record));
    }
    StopAndFailHeld(&outbox);  // the stop: a kill
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
  }
  RecordOutbox restarted(Settings());  // the next start sends what the last one left
  ASSERT_TRUE(restarted.Add("after"));
  std::vector<std::string> expected{"one"};
  if (c.own) {
    expected.push_back("left");
  }
  expected.insert(expected.end(), {"x", "y", "z", "w", "after"});
  EXPECT_EQ(expected, ReceivedUpTo("after"));
  restarted.Stop();
  const fs::path left = fs::path(directory_) / c.left;
  EXPECT_EQ(c.own ? 0u : 1u,
    log.Count("ErrorCode: 7, outbox file " + left.string() + " bears no number the outbox gives"));
  EXPECT_EQ(!c.own, fs::exists(fs::path(directory_) / ("foreign-" + std::string(c.left))));
}

INSTANTIATE_TEST_SUITE_P(Names, FileNumbering, ::testing::Values(
    NumberingCase{"NearTheTopOfUint64", "18446744073709551613.rec", false},
    NumberingCase{"PastUint64", "99999999999999999999.rec", false},
    NumberingCase{"NumberNone", "00000000000000000000.rec", false},
    NumberingCase{"PastTheLastNumber", "10000000000000000000.rec", false},
    NumberingCase{"LeftoverPastUint64", "99999999999999999999.rec.replacing~", false},
    NumberingCase{"SetAsidePastUint64", "99999999999999999999.refused", false},
    NumberingCase{"NearTheLastNumber", "09999999999999999998.rec", true}),
  [](const ::testing::TestParamInfo<NumberingCase> & info) {return info.param.name;});

// A link named like a record (a tool, an operator) would have the outbox send what it leads to and
// remove the link for it once accepted: the outbox writes files, never links, so the link is set
// aside like any foreign name, and neither it nor its target is sent or touched.
TEST_F(RecordOutboxFiles, ALinkNamedLikeARecordIsSetAsideAndWhatItLeadsToNeverSent)
{
  ASSERT_NO_FATAL_FAILURE(LeftByAnEarlierRun({"one"}));
  const fs::path target = fs::path(directory_).parent_path() / (fs::path(directory_).filename()
    .string() + ".target");
  std::ofstream(target, std::ios::binary) << "not a record";
  const fs::path link = fs::path(directory_) / "00000000000000000002.rec";
  fs::create_symlink(target, link);
  velkaron_test::LogCapture log;
  RecordOutbox::Settings settings = Settings();
  settings.error_code = 7;
  RecordOutbox outbox(std::move(settings));
  ASSERT_TRUE(outbox.Add("after"));
  EXPECT_EQ((std::vector<std::string>{"one", "after"}), ReceivedUpTo("after"));
  outbox.Stop();
  EXPECT_EQ(1u, log.Count("ErrorCode: 7, outbox file " + link.string() + " is a link"));
  const fs::path kept = fs::path(directory_) / "foreign-00000000000000000002.rec";
  EXPECT_TRUE(fs::is_symlink(kept));
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ("not a record", std::string(std::istreambuf_iterator<char>(in), {}));
  fs::remove(target);
}

// A foreign name found again after an earlier one was set aside under the same name (the same
// copy made twice, a second fuzzed folder) is set aside beside it: neither replaces the other.
TEST_F(RecordOutboxFiles, AForeignFileSetAsideKeepsTheOneSetAsideBeforeUnderItsName)
{
  fs::create_directories(directory_);
  const fs::path dir(directory_);
  std::ofstream(dir / "foreign-99999999999999999999.rec", std::ios::binary) << "first";
  std::ofstream(dir / "foreign-99999999999999999999.rec.2", std::ios::binary) << "second";
  std::ofstream(dir / "99999999999999999999.rec", std::ios::binary) << "third";
  velkaron_test::LogCapture log;
  RecordOutbox::Settings settings = WithoutASender();
  settings.error_code = 7;
  RecordOutbox outbox(std::move(settings));
  outbox.Stop();
  const auto holds = [&dir](const std::string & name) {
      std::ifstream in(dir / name, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
  EXPECT_EQ("first", holds("foreign-99999999999999999999.rec"));
  EXPECT_EQ("second", holds("foreign-99999999999999999999.rec.2"));
  EXPECT_EQ("third", holds("foreign-99999999999999999999.rec.3"));
  EXPECT_EQ(1u, log.Count("set aside as " + (dir / "foreign-99999999999999999999.rec.3").string()));
  EXPECT_FALSE(fs::exists(dir / "99999999999999999999.rec"));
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

namespace
{

// The disk is full when a job's record is added, and the process then ends as it always ends
// (SIGKILL, before any later turn of the outbox): the add either refuses the record to its caller,
// which says so, or the record is on the disk for the next start. An add that says it took the
// record while only memory holds it loses it without a word at the kill.
TEST_F(RecordOutboxFiles, ARecordAFullDiskRefusesIsRefusedToItsCallerNotKeptForAKillToLose)
{
  fs::create_directories(directory_);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT({
      RecordOutbox outbox(WithoutASender());
      velkaron_test::FillDisk();
      const RecordOutbox::Added added = outbox.Add("the record of job 7");
      if (!added || added.on_disk) {
        std::raise(SIGKILL);  // the add said the disk has it: the end of the process as it comes
      }
      std::_Exit(0);  // held in memory only, and said so: the caller says a kill loses it
    }, ::testing::ExitedWithCode(0), "")
    << "the add said the disk has a record the disk refused; the kill that ends the process lost it";
}

// The task center is activated again while the call the last client started is still being set
// up on the outbox's thread (a slow channel): the new client attaches, then the old one is taken
// back and goes. Once the take-back returns the outbox's thread must be out of the old client's
// call, or that call goes on with the stub of a client that is gone.
TEST_F(RecordOutboxFiles, ASenderTakenBackAfterTheNextAttachedIsOutOfItsCallWhenTheTakeBackReturns)
{
  std::mutex mutex;
  std::condition_variable changed;
  bool in_call = false;
  bool taken_back = false;
  bool taken_back_during_call = false;
  RecordOutbox outbox(WithoutASender());
  const RecordOutbox::SenderId old_client = outbox.Attach(
    [&](const std::string &, RecordOutbox::Done done) {
      std::unique_lock<std::mutex> lock(mutex);
      in_call = true;
      changed.notify_all();
      // The call is being set up; it ends on its own after this bound at the latest.
      changed.wait_for(lock, std::chrono::seconds(2), [&] {return taken_back;});
      taken_back_during_call = taken_back;
      lock.unlock();
      done(RecordOutbox::Delivery::kFailed);  // its client went: the record stays queued
    });
  ASSERT_TRUE(outbox.Add("a"));
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] {return in_call;}));
  }
  outbox.Attach(AnsweringSend(RecordOutbox::Delivery::kAccepted));  // the new activation
  outbox.Detach(old_client);  // the old client goes once this returns
  {
    std::lock_guard<std::mutex> lock(mutex);
    taken_back = true;
  }
  changed.notify_all();
  ASSERT_EQ(std::vector<std::string>{"a"}, ReceivedUpTo("a"));
  outbox.Stop();
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_FALSE(taken_back_during_call)
    << "the take-back of a client returned while the outbox's thread was still in its call";
}

// Files of the outbox's form with a suffix the outbox never writes (a copy an operator made
// beside a record, a tool's backup) are no leftovers of a replacement it started: they are set
// aside with a line, never removed without a word.
INSTANTIATE_TEST_SUITE_P(NamesItNeverWrites, FileNumbering, ::testing::Values(
    NumberingCase{"ACopyOfARecord", "00000000000000000002.rec.bak", false},
    NumberingCase{"ACopyOfASetAsideRecord", "00000000000000000002.refused.orig", false}),
  [](const ::testing::TestParamInfo<NumberingCase> & info) {return info.param.name;});

}  // namespace

namespace
{

// Names of the outbox's form that it never writes, left by another writer: a copy whose suffix
// has the six letters of a temporary file (an operator's backup), and a record number of more or
// fewer digits than the outbox gives. Each is someone's file: set aside with a line, never removed
// without a word nor passed over without one.
INSTANTIATE_TEST_SUITE_P(NamesOfOtherWriters, FileNumbering, ::testing::Values(
    NumberingCase{"ABackupOfARecord", "00000000000000000002.rec.backup", false},
    NumberingCase{"ABackupOfASetAsideRecord", "00000000000000000002.refused.before", false},
    NumberingCase{"TwentyOneDigits", "000000000000000000002.rec", false},
    NumberingCase{"NineteenDigits", "0000000000000000002.rec", false}),
  [](const ::testing::TestParamInfo<NumberingCase> & info) {return info.param.name;});

// A file appears in the folder while the outbox runs, under the number it gives next (another
// writer, a copy put back by hand): the next record must not be written over it, or what it held
// is gone without a line.
TEST_F(RecordOutboxFiles, AFileAppearingUnderTheNextNumberWhileItRunsIsNotWrittenOver)
{
  RecordOutbox outbox(WithoutASender());
  ASSERT_TRUE(outbox.Add("a"));
  ASSERT_EQ((std::vector<std::string>{"a"}), OnTheDisk());
  std::ofstream(fs::path(directory_) / "00000000000000000002.rec", std::ios::binary)
    << "appeared";
  ASSERT_TRUE(outbox.Add("b"));
  outbox.Stop();

  bool kept = false;
  for (const fs::directory_entry & entry : fs::directory_iterator(directory_)) {
    std::ifstream in(entry.path(), std::ios::binary);
    kept = kept || std::string(std::istreambuf_iterator<char>(in), {}) == "appeared";
  }
  EXPECT_TRUE(kept) << "a record was written over a file the outbox did not write";
}

// Several tasks end at once on their own threads while the client sends: every record goes once,
// and the records of one thread go in the order that thread added them.
TEST_F(RecordOutboxFiles, AddsFromManyThreadsAtOnceAreEachSentOnceInTheirThreadsOrder)
{
  constexpr int kThreads = 4;
  constexpr int kEach = 40;
  RecordOutbox outbox(Settings());
  std::vector<std::thread> adders;
  std::atomic<int> refused{0};
  for (int t = 0; t < kThreads; ++t) {
    adders.emplace_back([&outbox, &refused, t] {
        for (int i = 0; i < kEach; ++i) {
          if (!outbox.Add(std::to_string(t) + "/" + std::to_string(i))) {
            ++refused;
          }
        }
      });
  }
  for (std::thread & adder : adders) {
    adder.join();
  }
  ASSERT_EQ(0, refused.load());
  ASSERT_TRUE(outbox.Add("last"));
  const std::vector<std::string> received = ReceivedUpTo("last");
  outbox.Stop();

  ASSERT_EQ(static_cast<size_t>(kThreads * kEach + 1), received.size());
  std::vector<int> next(kThreads, 0);
  for (size_t i = 0; i + 1 < received.size(); ++i) {
    const std::string & record = received[i];
    const int t = std::stoi(record.substr(0, record.find('/')));
    const int n = std::stoi(record.substr(record.find('/') + 1));
    ASSERT_TRUE(t >= 0 && t < kThreads) << record;
    EXPECT_EQ(next[static_cast<size_t>(t)]++, n) << "out of its thread's order: " << record;
  }
  EXPECT_EQ("last", received.back());
  EXPECT_TRUE(OnTheDisk().empty());
}

// The process is killed while the server has a record and has not answered yet: the record is
// still on the disk, and the next start sends it first.
TEST_F(RecordOutboxFiles, ARecordBeingSentWhenTheProcessIsKilledGoesFirstAtTheNextStart)
{
  RecordOutbox::Settings settings = WithoutASender();
  settings.send = [](const std::string &, RecordOutbox::Done) {std::raise(SIGKILL);};
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT({
      RecordOutbox outbox(settings);
      outbox.Add("in flight");
      std::this_thread::sleep_for(std::chrono::seconds(10));  // the send kills it before this ends
      std::_Exit(0);
    }, ::testing::KilledBySignal(SIGKILL), "");
  ASSERT_EQ((std::vector<std::string>{"in flight"}), OnTheDisk());
  RecordOutbox restarted(Settings());
  ASSERT_TRUE(restarted.Add("after"));
  EXPECT_EQ((std::vector<std::string>{"in flight", "after"}), ReceivedUpTo("after"));
}

// A record the outbox sets aside at its add (past the byte bound by itself, or no record) while
// the disk refuses files is held nowhere: neither queued in memory nor on the disk. The add must
// not answer "kept, held in memory until the disk takes it", or its caller says the record waits
// for a disk that will never get it, when it is lost already.
struct SetAsideAtAddCase
{
  const char * name;
  const char * bytes;
};

void PrintTo(const SetAsideAtAddCase & c, std::ostream * os) {*os << c.name;}

class SetAsideAtAddOnARefusingDisk : public RecordOutboxFiles,
  public ::testing::WithParamInterface<SetAsideAtAddCase> {};

TEST_P(SetAsideAtAddOnARefusingDisk, IsNotSaidToBeHeldInMemory)
{
  if (!DirectoryCanTurnAway(directory_)) {
    GTEST_SKIP() << "the directory cannot be made immutable here";
  }
  RecordOutbox::Settings settings = WithoutASender();
  settings.max_bytes = 4;
  RecordOutbox outbox(std::move(settings));
  ReadOnlyDirectory read_only(directory_);
  ASSERT_TRUE(read_only.Hold());
  const RecordOutbox::Added added = outbox.Add(GetParam().bytes);
  read_only.Release();
  outbox.Stop();
  EXPECT_FALSE(added.kept && !added.on_disk)
    << "the add said memory holds a record that nothing holds";
}

INSTANTIATE_TEST_SUITE_P(Records, SetAsideAtAddOnARefusingDisk, ::testing::Values(
    SetAsideAtAddCase{"PastTheByteBound", "far past the bound"},
    SetAsideAtAddCase{"NoRecord", ""}),
  [](const ::testing::TestParamInfo<SetAsideAtAddCase> & info) {return info.param.name;});

}  // namespace

namespace
{

// What a directory of the outbox holds: every file's bytes, by name.
std::map<std::string, std::string> FilesIn(const std::string & directory)
{
  std::map<std::string, std::string> files;
  for (const fs::directory_entry & entry : fs::directory_iterator(directory)) {
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      files[entry.path().filename().string()] =
        std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return files;
}

// Whether some file of the directory holds `bytes`.
bool AFileHolds(const std::string & directory, const std::string & bytes)
{
  for (const auto & [name, held] : FilesIn(directory)) {
    if (held == bytes) {
      return true;
    }
  }
  return false;
}

// Things that stand under the numbers an add gives next while the outbox runs (another writer, a
// copy put back, an operator's folder, a name set aside before under the same name): each is set
// aside with its own line, none is written over nor sent, and the record takes the first number
// free after them, sent in its order also by the next start.
struct AheadCase
{
  const char * name;
  // Record files that appear after record 1, each holding "appeared <name>"; a name ending in
  // "/" is a folder.
  std::vector<std::string> appear;
  // Files set aside before, under the names the set-aside takes first, each holding "earlier".
  std::vector<std::string> set_aside_before;
};

void PrintTo(const AheadCase & c, std::ostream * os) {*os << c.name;}

class NumbersAheadTaken : public RecordOutboxFiles,
  public ::testing::WithParamInterface<AheadCase> {};

TEST_P(NumbersAheadTaken, AreSetAsideEachWithALineAndTheRecordTakesTheNextFreeNumber)
{
  const AheadCase & c = GetParam();
  velkaron_test::LogCapture log;
  RecordOutbox::Settings settings = WithoutASender();
  settings.error_code = 7;
  auto outbox = std::make_unique<RecordOutbox>(std::move(settings));
  ASSERT_TRUE(outbox->Add("a"));
  const fs::path dir(directory_);
  for (const std::string & name : c.set_aside_before) {
    std::ofstream(dir / name, std::ios::binary) << "earlier";
  }
  for (const std::string & name : c.appear) {
    if (name.back() == '/') {
      fs::create_directories(dir / name);
      std::ofstream(dir / name / "inside", std::ios::binary) << "appeared " << name;
    } else {
      std::ofstream(dir / name, std::ios::binary) << "appeared " << name;
    }
  }
  const RecordOutbox::Added added = outbox->Add("b");
  EXPECT_TRUE(added.kept && added.on_disk);
  outbox->Stop();
  outbox.reset();

  EXPECT_EQ(c.appear.size(),
    log.Count("ErrorCode: 7, outbox file " + directory_ + "/"));
  for (const std::string & name : c.appear) {
    const std::string bare = name.back() == '/' ? name.substr(0, name.size() - 1) : name;
    EXPECT_FALSE(fs::exists(dir / bare)) << bare << " stays under a record's name";
    if (name.back() == '/') {
      EXPECT_TRUE(fs::is_directory(dir / ("foreign-" + bare))) << bare;
    } else {
      EXPECT_TRUE(AFileHolds(directory_, "appeared " + name)) << name << " was written over";
    }
  }
  for (const std::string & name : c.set_aside_before) {
    std::ifstream in(dir / name, std::ios::binary);
    EXPECT_EQ("earlier", std::string(std::istreambuf_iterator<char>(in), {})) << name;
  }
  RecordOutbox restarted(Settings());  // the next start sends what the last one left
  ASSERT_TRUE(restarted.Add("after"));
  EXPECT_EQ((std::vector<std::string>{"a", "b", "after"}), ReceivedUpTo("after"));
}

INSTANTIATE_TEST_SUITE_P(Ahead, NumbersAheadTaken, ::testing::Values(
    AheadCase{"ThreeNumbersInARow",
      {"00000000000000000002.rec", "00000000000000000003.rec", "00000000000000000004.rec"}, {}},
    AheadCase{"AFolderThenAFile", {"00000000000000000002.rec/", "00000000000000000003.rec"}, {}},
    AheadCase{"UnderANameSetAsideBefore", {"00000000000000000002.rec"},
      {"foreign-00000000000000000002.rec", "foreign-00000000000000000002.rec.2"}}),
  [](const ::testing::TestParamInfo<AheadCase> & info) {return info.param.name;});

// A record file appears under the number a record set aside at its add takes (past the byte bound
// by itself): the set-aside looks only at its own name, so the file stays under a record's name,
// and the next start takes it for one of its own records and sends it, a file the outbox never
// wrote, as the ones an add finds are not.
TEST_F(RecordOutboxFiles, AFileAppearingUnderTheNumberOfARecordSetAsideAtItsAddIsNeverSent)
{
  RecordOutbox::Settings settings = WithoutASender();
  settings.max_bytes = 8;
  auto outbox = std::make_unique<RecordOutbox>(settings);
  ASSERT_TRUE(outbox->Add("a"));
  std::ofstream(fs::path(directory_) / "00000000000000000002.rec", std::ios::binary)
    << "appeared";
  ASSERT_TRUE(outbox->Add("far past the byte bound"));  // set aside at its add
  ASSERT_TRUE(outbox->Add("b"));
  outbox->Stop();
  outbox.reset();

  EXPECT_TRUE(AFileHolds(directory_, "appeared"));
  settings.send = AnsweringSend(RecordOutbox::Delivery::kAccepted);
  RecordOutbox restarted(settings);  // the next start
  ASSERT_TRUE(restarted.Add("after"));
  EXPECT_EQ((std::vector<std::string>{"a", "b", "after"}), ReceivedUpTo("after"))
    << "a file the outbox never wrote was sent as one of its records";
}

// A file appears under the set-aside name of the number the next add gives ("<n>.refused"): the
// add looks only at "<n>.rec", so when the server later refuses that record for good, its file is
// set aside over the one that appeared, which is gone without a line.
TEST_F(RecordOutboxFiles, ARecordRefusedForGoodIsNotSetAsideOverAFileThatAppearedUnderItsName)
{
  RecordOutbox outbox(WithoutASender());
  ASSERT_TRUE(outbox.Add("a"));
  std::ofstream(fs::path(directory_) / "00000000000000000002.refused", std::ios::binary)
    << "appeared";
  ASSERT_TRUE(outbox.Add("b"));
  outbox.Attach(AnsweringSend(RecordOutbox::Delivery::kRefused));
  ReceivedUpTo("b");
  ASSERT_TRUE(velkaron_test::WaitUntil([&outbox] {return outbox.Pending() == 0;}));
  outbox.Stop();

  EXPECT_TRUE(AFileHolds(directory_, "b"));
  EXPECT_TRUE(AFileHolds(directory_, "appeared"))
    << "a refused record was set aside over a file the outbox did not write";
}

// A file appears under the set-aside name of a record after its add, while it waits for its answer:
// when the server refuses the record for good, the file there is set aside in turn with its line,
// and the record takes its set-aside name; neither is lost.
TEST_F(RecordOutboxFiles, AFileAppearingUnderTheSetAsideNameAfterTheAddIsSetAsideBeforeTheRecord)
{
  velkaron_test::LogCapture log;
  RecordOutbox::Settings settings = WithoutASender();
  settings.error_code = 7;
  RecordOutbox outbox(std::move(settings));
  ASSERT_TRUE(outbox.Add("a"));
  ASSERT_TRUE(outbox.Add("b"));
  const fs::path refused = fs::path(directory_) / "00000000000000000002.refused";
  std::ofstream(refused, std::ios::binary) << "appeared";
  outbox.Attach(AnsweringSend(RecordOutbox::Delivery::kRefused));
  ReceivedUpTo("b");
  ASSERT_TRUE(velkaron_test::WaitUntil([&outbox] {return outbox.Pending() == 0;}));
  outbox.Stop();

  const std::map<std::string, std::string> files = FilesIn(directory_);
  ASSERT_EQ(1u, files.count(refused.filename().string()));
  EXPECT_EQ("b", files.at(refused.filename().string()));
  ASSERT_EQ(1u, files.count("foreign-" + refused.filename().string()));
  EXPECT_EQ("appeared", files.at("foreign-" + refused.filename().string()));
  EXPECT_EQ(1u, log.Count("ErrorCode: 7, outbox file " + refused.string() + " appeared"));
}

// What a kill left of a replacement beside the record it was writing, and one whose record was
// never there: the leftovers go without a line, each record is sent once, and the numbers go on
// past the leftover's.
TEST_F(RecordOutboxFiles, LeftoversOfAKillBesideTheirRecordsGoAndEachRecordIsSentOnce)
{
  ASSERT_NO_FATAL_FAILURE(LeftByAnEarlierRun({"one"}));
  const fs::path dir(directory_);
  const std::string leftover = std::string(common_util::kReplaceFileTemporarySuffix);
  std::ofstream(dir / ("00000000000000000001.rec" + leftover), std::ios::binary) << "half";
  std::ofstream(dir / ("00000000000000000002.rec" + leftover), std::ios::binary) << "two";
  velkaron_test::LogCapture log;
  RecordOutbox::Settings settings = Settings();
  settings.error_code = 7;
  RecordOutbox outbox(std::move(settings));
  ASSERT_TRUE(outbox.Add("after"));
  EXPECT_EQ((std::vector<std::string>{"one", "after"}), ReceivedUpTo("after"));
  outbox.Stop();
  EXPECT_EQ(0u, log.Count("ErrorCode: 7"));
  EXPECT_TRUE(FilesIn(directory_).empty());
}

}  // namespace

namespace
{

// One step run once by the file writer between the flush of a file named `g_before_rename_name`
// and its rename into place, on the writer's thread: another writer at work in the folder then.
std::mutex g_before_rename_mutex;
std::string g_before_rename_name;
std::function<void()> g_before_rename;

void RunBeforeTheRename(const std::string & path)
{
  std::function<void()> step;
  {
    std::lock_guard<std::mutex> lock(g_before_rename_mutex);
    if (fs::path(path).filename() == g_before_rename_name) {
      step = std::exchange(g_before_rename, {});
    }
  }
  if (step) {
    step();
  }
}

void OnceBeforeTheRenameOf(const std::string & name, std::function<void()> step)
{
  {
    std::lock_guard<std::mutex> lock(g_before_rename_mutex);
    g_before_rename_name = name;
    g_before_rename = std::move(step);
  }
  common_util::SetReplaceFileHook(RunBeforeTheRename);
}

// Whether some file in the directory or a folder of it holds `bytes`.
bool AnythingHolds(const std::string & directory, const std::string & bytes)
{
  for (const fs::directory_entry & entry : fs::recursive_directory_iterator(directory)) {
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      if (std::string(std::istreambuf_iterator<char>(in), {}) == bytes) {
        return true;
      }
    }
  }
  return false;
}

// Another writer puts something under the name of a record while the add writes it (after the
// look at its number, before its rename): what appeared is kept, never written over, and the
// record still reaches the disk, so that the next start sends it in its order. A folder there
// must not leave the record to memory for good, named lost at the stop while the disk takes every
// other record.
struct AppearingCase
{
  const char * name;
  bool folder;
};

void PrintTo(const AppearingCase & c, std::ostream * os) {*os << c.name;}

class SomethingAppearingWhileARecordIsWritten : public RecordOutboxFiles,
  public ::testing::WithParamInterface<AppearingCase> {};

TEST_P(SomethingAppearingWhileARecordIsWritten, IsKeptAndTheRecordReachesTheDisk)
{
  velkaron_test::LogCapture log;
  RecordOutbox::Settings settings = WithoutASender();
  settings.error_code = 7;
  auto outbox = std::make_unique<RecordOutbox>(std::move(settings));
  ASSERT_TRUE(outbox->Add("a"));
  const fs::path taken = fs::path(directory_) / "00000000000000000002.rec";
  const bool folder = GetParam().folder;
  OnceBeforeTheRenameOf(taken.filename().string(), [&taken, folder] {
      if (folder) {
        fs::create_directories(taken);
        std::ofstream(taken / "inside", std::ios::binary) << "appeared";
      } else {
        std::ofstream(taken, std::ios::binary) << "appeared";
      }
    });
  ASSERT_TRUE(outbox->Add("b"));
  common_util::SetReplaceFileHook(nullptr);
  ASSERT_TRUE(outbox->Add("c"));
  outbox->Stop();
  outbox.reset();

  EXPECT_TRUE(AnythingHolds(directory_, "appeared")) << "a record was written over it";
  EXPECT_EQ(0u, log.Count("record lost")) << "a record the disk would take was lost at the stop";
  RecordOutbox restarted(Settings());  // the next start
  ASSERT_TRUE(restarted.Add("after"));
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "after"}), ReceivedUpTo("after"));
}

INSTANTIATE_TEST_SUITE_P(Things, SomethingAppearingWhileARecordIsWritten, ::testing::Values(
    AppearingCase{"AFile", false},
    AppearingCase{"AFolder", true}),
  [](const ::testing::TestParamInfo<AppearingCase> & info) {return info.param.name;});

// The disk refuses a record, so memory holds it under the number its add found free; a file then
// appears under that number (another writer) before the disk takes files again. The next add
// writes the held record too: not over that file, which is none the outbox wrote.
TEST_F(RecordOutboxFiles, ARecordTheDiskRefusedIsNotWrittenLaterOverAFileThatAppearedUnderItsNumber)
{
  if (!DirectoryCanTurnAway(directory_)) {
    GTEST_SKIP() << "the directory cannot be made immutable here";
  }
  auto outbox = std::make_unique<RecordOutbox>(WithoutASender());
  ASSERT_TRUE(outbox->Add("a"));
  ReadOnlyDirectory read_only(directory_);
  ASSERT_TRUE(read_only.Hold());
  const RecordOutbox::Added held = outbox->Add("m");
  read_only.Release();
  ASSERT_TRUE(held.kept && !held.on_disk);
  std::ofstream(fs::path(directory_) / "00000000000000000002.rec", std::ios::binary)
    << "appeared";
  ASSERT_TRUE(outbox->Add("c"));  // the disk takes files again: "m" goes with it
  outbox->Stop();
  outbox.reset();

  EXPECT_TRUE(AFileHolds(directory_, "appeared"))
    << "a record memory held was written over a file the outbox did not write";
  RecordOutbox restarted(Settings());  // the next start
  ASSERT_TRUE(restarted.Add("after"));
  EXPECT_EQ((std::vector<std::string>{"a", "m", "c", "after"}), ReceivedUpTo("after"));
}

// A record only memory holds (the disk refused it) is in flight; the disk takes files again and
// the next add writes it, and the server refuses it for good while its file is being written. The
// record then has a file: it is set aside as any record refused for good, not removed.
TEST_F(RecordOutboxFiles, ARecordRefusedForGoodWhileItsFileIsBeingWrittenIsSetAside)
{
  if (!DirectoryCanTurnAway(directory_)) {
    GTEST_SKIP() << "the directory cannot be made immutable here";
  }
  RecordOutbox::Settings settings = WithoutASender();
  // The turns of the outbox never come to write the held record themselves: the add does.
  settings.clock = std::make_shared<test_support::StillClock>();
  auto outbox = std::make_unique<RecordOutbox>(std::move(settings));
  ReadOnlyDirectory read_only(directory_);
  ASSERT_TRUE(read_only.Hold());
  const RecordOutbox::Added held = outbox->Add("m");
  read_only.Release();
  ASSERT_TRUE(held.kept && !held.on_disk);
  outbox->Attach(HoldingSend([](const std::string & bytes) {return bytes == "m";}));
  ASSERT_EQ((std::vector<std::string>{"m"}), ReceivedUpTo("m"));
  OnceBeforeTheRenameOf("00000000000000000001.rec",
    [this] {AnswerTheHeldCall(RecordOutbox::Delivery::kRefused);});
  ASSERT_TRUE(outbox->Add("c"));
  common_util::SetReplaceFileHook(nullptr);
  ReceivedUpTo("c");
  ASSERT_TRUE(velkaron_test::WaitUntil([&outbox] {return outbox->Pending() == 0;}));
  outbox->Stop();
  outbox.reset();

  EXPECT_EQ(std::vector<std::string>{"m"}, SetAside())
    << "a record refused for good while its file was written was removed, not set aside";
}

// Records left near the end of the numbers, the last one among them, beside a kill's leftover
// and a record set aside at the last number: the next start numbers them from 1 again in their
// order, sends the records in it, keeps the one set aside, and numbers the next add after them.
TEST_F(RecordOutboxFiles, RecordsAtTheLastNumbersAreSentInOrderAndTheNextAddFollowsThem)
{
  fs::create_directories(directory_);
  const fs::path dir(directory_);
  std::ofstream(dir / "09999999999999999997.rec", std::ios::binary) << "x";
  std::ofstream(dir / "09999999999999999998.rec", std::ios::binary) << "y";
  std::ofstream(dir / "09999999999999999998.rec.replacing~", std::ios::binary) << "half";
  std::ofstream(dir / "09999999999999999999.refused", std::ios::binary) << "refused";
  velkaron_test::LogCapture log;
  RecordOutbox::Settings settings = Settings();
  settings.error_code = 7;
  auto outbox = std::make_unique<RecordOutbox>(std::move(settings));
  ASSERT_TRUE(outbox->Add("after"));
  EXPECT_EQ((std::vector<std::string>{"x", "y", "after"}), ReceivedUpTo("after"));
  ASSERT_TRUE(velkaron_test::WaitUntil([&outbox] {return outbox->Pending() == 0;}));
  outbox->Stop();
  outbox.reset();
  EXPECT_EQ(0u, log.Count("ErrorCode: 7"));
  EXPECT_EQ((std::map<std::string, std::string>{{"00000000000000000003.refused", "refused"}}),
    FilesIn(directory_));
}

// Two clients of one outbox at once (a reactivation while the old client's calls still answer on
// the threads of its channel): the old one answers late, failing or accepting, while the new one
// sends and adds go on. Every record reaches the server, the first time in the order added, and
// none is left on the disk once all are accepted.
TEST_F(RecordOutboxFiles, TwoClientsAnsweringAtOnceSendEveryRecordInItsOrder)
{
  constexpr int kRecords = 60;
  RecordOutbox::Settings settings = WithoutASender();
  settings.first_backoff = std::chrono::milliseconds(1);
  settings.max_backoff = std::chrono::milliseconds(1);
  RecordOutbox outbox(std::move(settings));
  std::mutex late_mutex;
  std::vector<std::thread> late;
  std::atomic<int> calls{0};
  // The old client's channel answers each call on a thread of its own, every other one failed.
  const RecordOutbox::SenderId old_client = outbox.Attach(
    [&](const std::string & bytes, RecordOutbox::Done done) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(bytes);
      }
      received_changed_.notify_all();
      const bool fail = (++calls % 2) == 0;
      std::lock_guard<std::mutex> lock(late_mutex);
      late.emplace_back([done, fail] {
          done(fail ? RecordOutbox::Delivery::kFailed : RecordOutbox::Delivery::kAccepted);
        });
    });
  std::thread adder([&outbox] {
      for (int i = 0; i < kRecords; ++i) {
        ASSERT_TRUE(outbox.Add(std::to_string(i)));
      }
    });
  ReceivedUpTo("3");
  outbox.Attach(AnsweringSend(RecordOutbox::Delivery::kAccepted));  // the reactivation
  outbox.Detach(old_client);
  adder.join();
  const std::vector<std::string> received = ReceivedUpTo(std::to_string(kRecords - 1));
  ASSERT_TRUE(velkaron_test::WaitUntil([&outbox] {return outbox.Pending() == 0;}));
  {
    std::lock_guard<std::mutex> lock(late_mutex);
    for (std::thread & thread : late) {
      thread.join();
    }
  }
  outbox.Stop();

  std::vector<std::string> first_seen;
  for (const std::string & record : received) {
    if (std::find(first_seen.begin(), first_seen.end(), record) == first_seen.end()) {
      first_seen.push_back(record);
    }
  }
  ASSERT_EQ(static_cast<size_t>(kRecords), first_seen.size());
  for (int i = 0; i < kRecords; ++i) {
    EXPECT_EQ(std::to_string(i), first_seen[static_cast<size_t>(i)]);
  }
  EXPECT_TRUE(OnTheDisk().empty());
}

}  // namespace

namespace
{

// A file appears under the name of record "b" while its file is written (another writer), and
// meanwhile record "c" is added on another thread and reaches the disk under the next number: "b"
// then moves past "c". The server sees the records in the order they were added, also when a
// kill ends the process before it sent them: the next start sends "a", "b", "c".
TEST_F(RecordOutboxFiles, ARecordMovedPastOneAddedMeanwhileGoesBeforeItAfterARestart)
{
  auto outbox = std::make_unique<RecordOutbox>(WithoutASender());
  ASSERT_TRUE(outbox->Add("a"));
  const fs::path taken = fs::path(directory_) / "00000000000000000002.rec";
  RecordOutbox * adding = outbox.get();
  OnceBeforeTheRenameOf(taken.filename().string(), [&taken, adding] {
      std::ofstream(taken, std::ios::binary) << "appeared";
      std::thread other([adding] {EXPECT_TRUE(adding->Add("c").on_disk);});
      other.join();
    });
  ASSERT_TRUE(outbox->Add("b").on_disk);
  common_util::SetReplaceFileHook(nullptr);
  outbox.release();  // the process ends with it, as a kill ends it, before any client sent

  EXPECT_TRUE(AnythingHolds(directory_, "appeared"));
  RecordOutbox restarted(Settings());  // the next start
  ASSERT_TRUE(restarted.Add("after"));
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "after"}), ReceivedUpTo("after"))
    << "a record that moved to a later number went after one added after it";
}

// What stands under the set-aside name of a record when the server refuses it for good: a folder,
// or a link (to a folder, to a file, to nothing), none the outbox wrote. It is set aside with its
// line and kept as it is (nothing followed through a link), and the refused record is kept under
// its set-aside name, not removed; the next start sends neither.
enum class Under { kFolder, kLinkToAFolder, kLinkToAFile, kDanglingLink };
struct UnderTheSetAsideNameCase
{
  const char * name;
  Under under;
};

void PrintTo(const UnderTheSetAsideNameCase & c, std::ostream * os) {*os << c.name;}

class SomethingUnderTheSetAsideName : public RecordOutboxFiles,
  public ::testing::WithParamInterface<UnderTheSetAsideNameCase> {};

TEST_P(SomethingUnderTheSetAsideName, IsKeptAndTheRefusedRecordIsKeptToo)
{
  const Under under = GetParam().under;
  velkaron_test::LogCapture log;
  RecordOutbox::Settings settings = WithoutASender();
  settings.error_code = 7;
  auto outbox = std::make_unique<RecordOutbox>(std::move(settings));
  ASSERT_TRUE(outbox->Add("a"));
  ASSERT_TRUE(outbox->Add("b"));
  const fs::path dir(directory_);
  const fs::path name = dir / "00000000000000000002.refused";
  // Link targets beside the outbox's folder, never in it.
  const fs::path outside = dir.parent_path() / (dir.filename().string() + ".outside");
  fs::remove_all(outside);
  fs::create_directories(outside / "folder");
  std::ofstream(outside / "folder" / "inside", std::ios::binary) << "theirs inside";
  std::ofstream(outside / "file", std::ios::binary) << "theirs";
  switch (under) {
    case Under::kFolder:
      fs::create_directories(name);
      std::ofstream(name / "inside", std::ios::binary) << "theirs inside";
      break;
    case Under::kLinkToAFolder:
      fs::create_directory_symlink(outside / "folder", name);
      break;
    case Under::kLinkToAFile:
      fs::create_symlink(outside / "file", name);
      break;
    case Under::kDanglingLink:
      fs::create_symlink(outside / "nothing", name);
      break;
  }
  outbox->Attach(AnsweringSend(RecordOutbox::Delivery::kRefused));
  ReceivedUpTo("b");
  ASSERT_TRUE(velkaron_test::WaitUntil([&outbox] {return outbox->Pending() == 0;}));
  outbox->Stop();
  outbox.reset();

  EXPECT_TRUE(AnythingHolds(directory_, "b"))
    << "a record refused for good was removed, not set aside";
  EXPECT_EQ(1u, log.Count("ErrorCode: 7, outbox file " + name.string() + " appeared"));
  if (under == Under::kFolder) {
    EXPECT_TRUE(AnythingHolds(directory_, "theirs inside"));
  }
  EXPECT_EQ("theirs inside", FilesIn((outside / "folder").string())["inside"]);
  EXPECT_EQ((std::map<std::string, std::string>{{"file", "theirs"}}), FilesIn(outside.string()))
    << "something was written through a link";
  {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();  // what the first run's server got
  }
  RecordOutbox restarted(Settings());  // the next start
  ASSERT_TRUE(restarted.Add("after"));
  EXPECT_EQ((std::vector<std::string>{"after"}), ReceivedUpTo("after"));
  restarted.Stop();
  fs::remove_all(outside);
}

INSTANTIATE_TEST_SUITE_P(Things, SomethingUnderTheSetAsideName, ::testing::Values(
    UnderTheSetAsideNameCase{"AFolder", Under::kFolder},
    UnderTheSetAsideNameCase{"ALinkToAFolder", Under::kLinkToAFolder},
    UnderTheSetAsideNameCase{"ALinkToAFile", Under::kLinkToAFile},
    UnderTheSetAsideNameCase{"ADanglingLink", Under::kDanglingLink}),
  [](const ::testing::TestParamInfo<UnderTheSetAsideNameCase> & info) {return info.param.name;});

// A file appears under the number the next add gives while every name it could be set aside under
// is taken by earlier ones (the same copy put back again and again): the record takes the next
// number, but what appeared stays under a record's name, and the next start must still not send
// it as one of the outbox's records.
TEST_F(RecordOutboxFiles, AFileThatCannotBeSetAsideUnderTheNextNumberIsNeverSent)
{
  RecordOutbox::Settings settings = WithoutASender();
  settings.error_code = 7;
  auto outbox = std::make_unique<RecordOutbox>(std::move(settings));
  ASSERT_TRUE(outbox->Add("a"));
  const fs::path dir(directory_);
  const std::string name = "00000000000000000002.rec";
  std::ofstream(dir / ("foreign-" + name), std::ios::binary) << "earlier";
  for (int copy = 2; copy <= 1000; ++copy) {
    std::ofstream(dir / ("foreign-" + name + "." + std::to_string(copy)), std::ios::binary)
      << "earlier";
  }
  std::ofstream(dir / name, std::ios::binary) << "appeared";
  const RecordOutbox::Added added = outbox->Add("b");
  EXPECT_TRUE(added.kept && added.on_disk);
  outbox->Stop();
  outbox.reset();

  EXPECT_TRUE(AFileHolds(directory_, "appeared"));
  RecordOutbox restarted(Settings());  // the next start
  ASSERT_TRUE(restarted.Add("after"));
  EXPECT_EQ((std::vector<std::string>{"a", "b", "after"}), ReceivedUpTo("after"))
    << "a file the outbox never wrote was sent as one of its records";
}

}  // namespace

namespace
{

// Another writer drops files under the numbers the outbox gives (only where nothing is) while one
// thread adds, the disk refuses files now and then (so that the outbox's own thread writes the
// records memory holds, beside the adds), and the client answers at once. Every record reaches
// the server once and in the order added, nothing the other writer dropped is sent nor written
// over, nothing is named lost, and the next start sends no record again.
TEST_F(RecordOutboxFiles, AddsAndTheOutboxsOwnWritesBesideAnotherWriterLoseNothing)
{
  if (!DirectoryCanTurnAway(directory_)) {
    GTEST_SKIP() << "the directory cannot be made immutable here";
  }
  constexpr int kRecords = 80;
  velkaron_test::LogCapture log;
  RecordOutbox::Settings settings = Settings();
  settings.first_backoff = std::chrono::milliseconds(1);
  settings.max_backoff = std::chrono::milliseconds(1);
  settings.error_code = 7;
  auto outbox = std::make_unique<RecordOutbox>(std::move(settings));
  std::atomic<bool> adding{true};
  std::atomic<int> dropped{0};
  std::thread other_writer([this, &adding, &dropped] {
      for (int round = 0; adding; ++round) {
        for (int n = 1; n <= 2 * kRecords && adding; n += 1 + round % 3) {
          char name[32];
          std::snprintf(name, sizeof(name), "/%020d.rec", n);
          const std::string path = directory_ + name;
          const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
          if (fd >= 0) {
            const std::string bytes = "appeared " + std::to_string(dropped++);
            EXPECT_EQ(static_cast<ssize_t>(bytes.size()), ::write(fd, bytes.data(), bytes.size()));
            ::close(fd);
          }
        }
      }
    });
  std::thread disk([this, &adding] {
      ReadOnlyDirectory read_only(directory_);
      for (int i = 0; adding; ++i) {
        if (i % 4 == 0) {
          read_only.Hold();
        } else {
          read_only.Release();
        }
        std::this_thread::yield();
      }
    });
  for (int i = 0; i < kRecords; ++i) {
    ASSERT_TRUE(outbox->Add(std::to_string(i)).kept);
  }
  adding = false;
  other_writer.join();
  disk.join();
  // One more record once the disk takes every change again: the removals it refused before go
  // with it.
  ASSERT_TRUE(outbox->Add(std::to_string(kRecords)).on_disk);
  const std::vector<std::string> received = ReceivedUpTo(std::to_string(kRecords));
  ASSERT_TRUE(velkaron_test::WaitUntil([&outbox] {return outbox->Pending() == 0;}));
  outbox->Stop();
  outbox.reset();

  std::vector<std::string> first_seen;
  for (const std::string & record : received) {
    EXPECT_EQ(std::string::npos, record.find("appeared")) << "sent: " << record;
    if (std::find(first_seen.begin(), first_seen.end(), record) == first_seen.end()) {
      first_seen.push_back(record);
    }
  }
  ASSERT_EQ(static_cast<size_t>(kRecords + 1), first_seen.size());
  for (int i = 0; i <= kRecords; ++i) {
    EXPECT_EQ(std::to_string(i), first_seen[static_cast<size_t>(i)]);
  }
  EXPECT_EQ(0u, log.Count("record lost"));
  for (int k = 0; k < dropped; ++k) {
    EXPECT_TRUE(AFileHolds(directory_, "appeared " + std::to_string(k))) << k << " written over";
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
  }
  // The next start sends no record again. (What the other writer dropped under a number the
  // outbox had left behind is none it can tell from its own, and may go.)
  RecordOutbox restarted(Settings());
  ASSERT_TRUE(restarted.Add("after"));
  for (const std::string & record : ReceivedUpTo("after")) {
    EXPECT_TRUE(record == "after" || record.rfind("appeared ", 0) == 0) << "sent again: " << record;
  }
}

}  // namespace

namespace
{

// The disk refused the removal of a record the server had accepted, then takes changes again, and
// the outbox stops before any other record is added (the last job of the run): the record's file
// must not stay for the next start to send a second time.
TEST_F(RecordOutboxFiles, AnAcceptedRecordWhoseRemovalTheDiskRefusedIsNotSentAgainAfterTheStop)
{
  g_calls = 0;
  RecordOutbox::Settings settings = Settings();
  settings.send = HoldingSend([](const std::string &) {return g_calls++ == 0;});
  auto outbox = std::make_unique<RecordOutbox>(std::move(settings));
  ASSERT_TRUE(outbox->Add("a"));
  ASSERT_EQ((std::vector<std::string>{"a"}), ReceivedUpTo("a"));
  ReadOnlyDirectory read_only(directory_);
  if (!read_only.Hold()) {
    GTEST_SKIP() << "the file system or the process cannot make a directory immutable";
  }
  ASSERT_NO_FATAL_FAILURE(AnswerTheHeldCall(RecordOutbox::Delivery::kAccepted));
  ASSERT_EQ(0u, outbox->Pending());
  read_only.Release();  // the disk takes changes again
  outbox->Stop();
  outbox.reset();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
  }

  RecordOutbox restarted(Settings());  // the next start
  ASSERT_TRUE(restarted.Add("after"));
  EXPECT_EQ((std::vector<std::string>{"after"}), ReceivedUpTo("after"))
    << "the server got an accepted record again after a restart";
}

}  // namespace
