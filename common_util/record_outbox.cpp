#include "common_util/record_outbox.h"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>
#include <system_error>

#include <rclcpp/logging.hpp>

#include "common_util/replace_file.h"

namespace common_util
{

namespace
{

namespace fs = std::filesystem;

constexpr size_t kSeqDigits = 20;
constexpr char kSuffix[] = ".rec";
constexpr size_t kSuffixSize = sizeof(kSuffix) - 1;

// "<20 digits>.rec": the order of the records is the order of their names.
std::string FileName(uint64_t seq)
{
  char name[kSeqDigits + kSuffixSize + 1];
  std::snprintf(name, sizeof(name), "%020" PRIu64 "%s", seq, kSuffix);
  return name;
}

std::string PathOf(const std::string & directory, uint64_t seq)
{
  return directory + "/" + FileName(seq);
}

// Where a record the server refused for good is set aside: no record name, so no outbox loads it.
std::string RefusedPathOf(const std::string & directory, uint64_t seq)
{
  std::string path = PathOf(directory, seq);
  path.replace(path.size() - kSuffixSize, kSuffixSize, ".refused");
  return path;
}

// The number of a record file's name; nullopt for other names. `leftover` says whether the name
// is that of a replacement a crash interrupted (the record name and a temporary suffix).
std::optional<uint64_t> SeqOf(const std::string & name, bool * leftover)
{
  *leftover = false;
  if (name.size() < kSeqDigits + kSuffixSize ||
    name.compare(kSeqDigits, kSuffixSize, kSuffix) != 0)
  {
    return std::nullopt;
  }
  uint64_t seq = 0;
  for (size_t i = 0; i < kSeqDigits; ++i) {
    if (name[i] < '0' || name[i] > '9') {
      return std::nullopt;
    }
    seq = seq * 10 + static_cast<uint64_t>(name[i] - '0');
  }
  if (name.size() > kSeqDigits + kSuffixSize) {
    *leftover = name[kSeqDigits + kSuffixSize] == '.';
    return std::nullopt;
  }
  return seq;
}

bool ReadWhole(const std::string & path, std::string * bytes)
{
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return false;
  }
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

SteadyClock::Duration Backoff(const RecordOutbox::Settings & settings, int failures)
{
  SteadyClock::Duration backoff = settings.first_backoff;
  for (int i = 1; i < failures && backoff < settings.max_backoff; ++i) {
    backoff *= 2;
  }
  return std::min(backoff, settings.max_backoff);
}

// Record numbers are handed out for the whole process, per directory, so that an outbox and a
// Store on the same directory never take the same one; each is at least `at_least`.
uint64_t NextSeq(const std::string & directory, uint64_t at_least)
{
  static std::mutex mutex;
  static std::map<std::string, uint64_t> next;
  std::lock_guard<std::mutex> lock(mutex);
  uint64_t & seq = next[directory];
  seq = std::max(seq, at_least);
  return seq++;
}

// The records a directory holds, by number; removes what a kill left of a replacement.
std::map<uint64_t, std::string> RecordFiles(const std::string & directory, std::error_code & error)
{
  std::map<uint64_t, std::string> found;
  for (fs::directory_iterator it(directory, error), end; !error && it != end;
    it.increment(error))
  {
    const std::string name = it->path().filename().string();
    bool leftover = false;
    const std::optional<uint64_t> seq = SeqOf(name, &leftover);
    if (leftover) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    } else if (seq) {
      found.emplace(*seq, it->path().string());
    }
  }
  return found;
}

std::string NameOf(const RecordOutbox::Settings & settings, const std::string & bytes)
{
  const std::optional<std::string> name = settings.describe(bytes);
  return name ? *name : std::string("unreadable record");
}

}  // namespace

RecordOutbox::RecordOutbox(Settings settings)
: state_(std::make_shared<State>(std::move(settings)))
{
  Load();
  thread_ = std::thread([this] {Run();});
}

RecordOutbox::~RecordOutbox()
{
  Stop();
}

void RecordOutbox::Load()
{
  const Settings & settings = state_->settings;
  std::error_code error;
  fs::create_directories(settings.directory, error);
  const std::map<uint64_t, std::string> found = RecordFiles(settings.directory, error);
  if (!found.empty()) {
    NextSeq(settings.directory, found.rbegin()->first + 1);
  }
  if (error) {
    RCLCPP_ERROR(settings.logger, "ErrorCode: %d, outbox %s cannot be read: %s, records are "
      "kept in memory only", settings.error_code, settings.directory.c_str(),
      error.message().c_str());
  }
  std::lock_guard<std::mutex> lock(state_->mutex);
  for (auto & [seq, path] : found) {
    std::string bytes;
    if (!ReadWhole(path, &bytes) || !settings.describe(bytes)) {
      RCLCPP_ERROR(settings.logger, "ErrorCode: %d, outbox file %s holds no record, left alone",
        settings.error_code, path.c_str());
      continue;
    }
    state_->bytes += bytes.size();
    state_->entries.push_back(Entry{seq, std::move(bytes), Stored::kOnDisk});
  }
}

bool RecordOutbox::Store(const std::string & directory, const std::string & bytes,
  std::string * reason)
{
  std::error_code error;
  const std::map<uint64_t, std::string> found = RecordFiles(directory, error);
  const uint64_t seq = NextSeq(directory, found.empty() ? 1 : found.rbegin()->first + 1);
  return ReplaceFile(PathOf(directory, seq), bytes, reason);
}

bool RecordOutbox::Add(std::string bytes)
{
  const Settings & settings = state_->settings;
  std::vector<Entry> dropped;
  uint64_t seq = 0;
  std::string copy;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->stopping) {
      return false;
    }
    // Numbered under the lock: the queue's order is the order of the numbers.
    seq = NextSeq(settings.directory, 1);
    copy = bytes;
    state_->bytes += bytes.size();
    state_->entries.push_back(Entry{seq, std::move(bytes), Stored::kWriting});
    while (!state_->entries.empty() && (state_->entries.size() > settings.max_records ||
      state_->bytes > settings.max_bytes))
    {
      Entry & oldest = state_->entries.front();
      state_->bytes -= oldest.bytes.size();
      dropped.push_back(std::move(oldest));
      state_->entries.pop_front();
    }
  }
  // On the disk before this returns: the process may be killed right after.
  std::string reason;
  const bool written = ReplaceFile(PathOf(settings.directory, seq), copy, &reason);
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    WrittenUnlock(seq, written, reason);
  }
  // Records the disk could not take before go with it now.
  while (WriteNextUnwritten()) {
  }
  state_->wake.notify_all();
  for (const Entry & entry : dropped) {
    // A file still being written is removed by its writer once it sees the record gone.
    if (entry.stored == Stored::kOnDisk) {
      ::unlink(PathOf(settings.directory, entry.seq).c_str());
    }
    RCLCPP_ERROR(settings.logger, "ErrorCode: %d, outbox %s is full (%zu records, %zu bytes at "
      "most), oldest record dropped: %s (%s)", settings.error_code, settings.directory.c_str(),
      settings.max_records, settings.max_bytes, NameOf(settings, entry.bytes).c_str(),
      FileName(entry.seq).c_str());
  }
  return true;
}

void RecordOutbox::Stop()
{
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  if (thread_.joinable()) {
    thread_.join();
  }
  // One more try for what only memory holds.
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (Entry & entry : state_->entries) {
      if (entry.stored == Stored::kMemoryOnly) {
        entry.stored = Stored::kNew;
      }
    }
  }
  while (WriteNextUnwritten()) {
  }
}

bool RecordOutbox::WriteNextUnwritten()
{
  uint64_t seq = 0;
  std::string bytes;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const auto next = std::find_if(state_->entries.begin(), state_->entries.end(),
        [](const Entry & entry) {return entry.stored == Stored::kNew;});
    if (next == state_->entries.end()) {
      return false;
    }
    next->stored = Stored::kWriting;
    seq = next->seq;
    bytes = next->bytes;
  }
  std::string reason;
  const bool written = ReplaceFile(PathOf(state_->settings.directory, seq), bytes, &reason);
  std::lock_guard<std::mutex> lock(state_->mutex);
  WrittenUnlock(seq, written, reason);
  return true;
}

size_t RecordOutbox::Pending() const
{
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->entries.size();
}

size_t RecordOutbox::OnDisk() const
{
  std::lock_guard<std::mutex> lock(state_->mutex);
  return static_cast<size_t>(std::count_if(state_->entries.begin(), state_->entries.end(),
    [](const Entry & entry) {return entry.stored == Stored::kOnDisk;}));
}

void RecordOutbox::Run()
{
  State & s = *state_;
  const Settings & settings = s.settings;
  std::unique_lock<std::mutex> lock(s.mutex);
  const auto unwritten = [&s] {
      return std::find_if(s.entries.begin(), s.entries.end(),
               [](const Entry & entry) {return entry.stored == Stored::kNew;});
    };
  // The oldest record may go once it is on the disk (or could not be) and no call is open.
  const auto head_waits = [&s] {
      return !s.in_flight && !s.entries.empty() && s.entries.front().stored != Stored::kNew &&
             s.entries.front().stored != Stored::kWriting;
    };
  for (;;) {
    if (unwritten() != s.entries.end()) {
      lock.unlock();
      WriteNextUnwritten();
      lock.lock();
      continue;
    }
    if (s.stopping) {
      return;
    }
    if (head_waits() && settings.clock->Now() >= s.retry_at) {
      s.in_flight = true;
      s.in_flight_seq = s.entries.front().seq;
      const std::string bytes = s.entries.front().bytes;
      const uint64_t seq = s.in_flight_seq;
      lock.unlock();
      std::weak_ptr<State> weak = state_;
      settings.send(bytes, [weak, seq](Delivery delivery) {
          if (const auto state = weak.lock()) {
            Outcome(state, seq, delivery);
          }
        });
      lock.lock();
      continue;
    }
    // Every change comes with a notification and is looked at from the top of the loop.
    if (head_waits()) {
      settings.clock->WaitUntil(lock, s.wake, s.retry_at, [&] {
          return s.stopping || unwritten() != s.entries.end() || !head_waits();
        });
    } else {
      s.wake.wait(lock);
    }
  }
}

void RecordOutbox::WrittenUnlock(uint64_t seq, bool written, const std::string & reason)
{
  State & s = *state_;
  const Settings & settings = s.settings;
  const std::string path = PathOf(settings.directory, seq);
  const auto entry = std::find_if(s.entries.begin(), s.entries.end(),
      [seq](const Entry & e) {return e.seq == seq;});
  if (entry == s.entries.end()) {
    ::unlink(path.c_str());  // dropped, or accepted, while it was being written
    return;
  }
  if (written) {
    entry->stored = Stored::kOnDisk;
    // The disk takes files again: what it could not take before is written too.
    for (Entry & e : s.entries) {
      if (e.stored == Stored::kMemoryOnly) {
        e.stored = Stored::kNew;
      }
    }
    return;
  }
  entry->stored = Stored::kMemoryOnly;
  RCLCPP_ERROR(settings.logger, "ErrorCode: %d, outbox file %s cannot be written: %s, record "
    "kept in memory only: %s", settings.error_code, path.c_str(), reason.c_str(),
    NameOf(settings, entry->bytes).c_str());
}

void RecordOutbox::Outcome(const std::shared_ptr<State> & state, uint64_t seq, Delivery delivery)
{
  const Settings & settings = state->settings;
  bool remove = false;
  bool set_aside = false;
  std::string refused;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (!state->in_flight || state->in_flight_seq != seq) {
      return;
    }
    state->in_flight = false;
    if (delivery != Delivery::kFailed) {
      state->failures = 0;
      state->retry_at = {};
      const auto entry = std::find_if(state->entries.begin(), state->entries.end(),
          [seq](const Entry & e) {return e.seq == seq;});
      if (entry != state->entries.end()) {
        const bool on_disk = entry->stored == Stored::kOnDisk;
        remove = on_disk && delivery == Delivery::kAccepted;
        set_aside = on_disk && delivery == Delivery::kRefused;
        if (delivery == Delivery::kRefused) {
          refused = NameOf(settings, entry->bytes);
        }
        state->bytes -= entry->bytes.size();
        state->entries.erase(entry);
      }
    } else {
      ++state->failures;
      state->retry_at = settings.clock->Now() + Backoff(settings, state->failures);
    }
  }
  state->wake.notify_all();
  if (remove) {
    ::unlink(PathOf(settings.directory, seq).c_str());
  }
  if (delivery == Delivery::kRefused && !refused.empty()) {
    const std::string kept = set_aside ? RefusedPathOf(settings.directory, seq) : std::string();
    if (set_aside && ::rename(PathOf(settings.directory, seq).c_str(), kept.c_str()) != 0) {
      ::unlink(PathOf(settings.directory, seq).c_str());
    }
    RCLCPP_ERROR(settings.logger, "ErrorCode: %d, the server refused a record for good, the next "
      "one goes: %s%s%s", settings.error_code, refused.c_str(), set_aside ? ", kept as " : "",
      kept.c_str());
  }
}

}  // namespace common_util
