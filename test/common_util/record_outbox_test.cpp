// The outbox's files: a record handed over is on the disk until the server has accepted it,
// whoever else writes in the same directory and wherever a kill stops the writer.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common_util/fixed_paths.h"
#include "common_util/record_outbox.h"
#include "common_util/replace_file.h"
#include "support/files/write_faults.h"

namespace
{

namespace fs = std::filesystem;
using common_util::RecordOutbox;

// Records are any text; the server accepts every one and the test sees what it got.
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
    settings.send = [this](const std::string & bytes, RecordOutbox::Done done) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          received_.push_back(bytes);
        }
        received_changed_.notify_all();
        done(RecordOutbox::Delivery::kAccepted);
      };
    return settings;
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

  std::string directory_;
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
}  // namespace
