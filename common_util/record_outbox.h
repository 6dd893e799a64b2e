// Records that must reach a server, kept on disk until the server has accepted them.
#ifndef COMMON_UTIL_RECORD_OUTBOX_H
#define COMMON_UTIL_RECORD_OUTBOX_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <rclcpp/logger.hpp>

#include "common_util/steady_clock.h"

namespace common_util
{

// A bounded queue of serialized records in a directory of their own, one file per record, written
// whole. Callers add and return at once; one thread of the outbox writes each record to the disk
// and then sends the oldest, one at a time, so the server sees them in the order they were added. A
// record leaves when the server has accepted it, or when the server refuses it for good: its file
// is then set aside under the name <number>.refused with an error line, so that it holds back no
// later record. After a failure the same record goes again after a back-off on the outbox's clock
// (first period, doubled with every further failure up to the longest). A new outbox on the same
// directory, after a restart or a crash, sends what the last one left. Past either bound the oldest
// record goes, with an error line that names it said before its file goes (past the record bound
// also at a load); its file goes only once the newer records are on the disk, so that a kill or a
// full disk before then leaves it for the next load; a record past the byte bound by itself is set
// aside alone, like a refused one (its file goes when the server accepts it after all, having been
// sent when it was set aside). A record file that cannot be read (a folder of a record's name, a
// bad block) is passed over with an error line and left where it is. The records set aside keep to
// the same bounds, counted apart from the queue: past either, the oldest set aside goes with an
// error line, also at a load; the one set aside last stays. A record the disk could not take is
// kept in memory and written again with the next record and at the outbox's turns (once per first
// back-off at most) until the disk takes it, also by the next outbox on the same directory when
// this one stops first.
class RecordOutbox
{
public:
  enum class Delivery
  {
    kAccepted,
    // Not this time (no answer, server down, outage): the record goes again after the back-off.
    kFailed,
    // Never: the server will not take this record whatever the number of tries.
    kRefused,
  };
  using Done = std::function<void(Delivery delivery)>;
  // Starts sending one record and returns; calls `done` exactly once, on any thread, also when
  // the call could not be started.
  using Send = std::function<void(const std::string & bytes, Done done)>;
  // Names a record in log lines; nullopt when the bytes are no record of this outbox.
  using Describe = std::function<std::optional<std::string>(const std::string & bytes)>;

  struct Settings
  {
    std::string directory;
    // Bounds of the queue, and apart from it of the records set aside.
    size_t max_records = 1000;
    size_t max_bytes = 64u << 20;
    SteadyClock::Duration first_backoff = std::chrono::seconds(1);
    SteadyClock::Duration max_backoff = std::chrono::seconds(60);
    std::shared_ptr<const SteadyClock> clock = SystemSteadyClock();
    // Error lines of the outbox ("ErrorCode: <error_code>, ..."): a dropped record, a file that
    // could not be written or read.
    rclcpp::Logger logger = rclcpp::get_logger("record_outbox");
    int error_code = 0;
    Send send;
    Describe describe;
  };

  // Loads the records the directory holds (creating it when missing) and starts sending them.
  explicit RecordOutbox(Settings settings);
  ~RecordOutbox();

  RecordOutbox(const RecordOutbox &) = delete;
  RecordOutbox & operator=(const RecordOutbox &) = delete;

  // Writes one record to the disk and queues it behind the others; returns once it is on the disk
  // (or could not be: it is then kept in memory), never waiting for the server. False after Stop:
  // the record is not taken. An add under way while the outbox stops leaves a record the disk
  // refuses to the next outbox on the directory, as Stop does.
  bool Add(std::string bytes);

  // Writes one record into the directory of `settings` behind those already there, for the outbox
  // running there (which takes it into its queue) or the next one to send. False, with the
  // reason, when the disk would not take it: the record is then held in memory as one a stopped
  // outbox could not write, for the outbox running there or the next one (its lines name it with
  // the logger, error code and description of `settings`), and the next Store the disk takes
  // writes it.
  static bool Store(const Settings & settings, const std::string & bytes, std::string * reason);
  // The same with a directory alone; lines about the record name no record.
  static bool Store(const std::string & directory, const std::string & bytes, std::string * reason);

  // Writes what is not on the disk yet and ends the thread; nothing is sent afterwards. A call
  // still in flight keeps its record unless its `done` says accepted. What the disk still
  // refuses goes to the next outbox on the same directory in this process (an error line names
  // it as lost if the process ends first). Safe to call twice.
  void Stop();

  // Records not accepted yet.
  size_t Pending() const;
  // Records not accepted yet that are also on the disk.
  size_t OnDisk() const;

private:
  // kWriting: Add is writing it; kNew: the outbox's thread is to write it.
  enum class Stored { kWriting, kNew, kOnDisk, kMemoryOnly };
  struct Entry
  {
    uint64_t seq;
    std::string bytes;
    Stored stored;
  };
  // Shared with the `done` of each call, which may come after the outbox has gone.
  struct State
  {
    explicit State(Settings given) : settings(std::move(given)) {}
    const Settings settings;
    mutable std::mutex mutex;  // guards every field below
    std::condition_variable wake;
    std::deque<Entry> entries;  // oldest first
    size_t bytes = 0;
    bool in_flight = false;
    uint64_t in_flight_seq = 0;
    int failures = 0;
    SteadyClock::TimePoint retry_at{};
    // When a turn may next try the disk again for the records only memory holds.
    SteadyClock::TimePoint disk_retry_at{};
    bool stopping = false;
    // A Store put a record beside this outbox: the directory is to be looked at again.
    bool stored = false;
    // Record files that could not be read (said once each); looked at again with every look.
    std::set<uint64_t> unreadable;
    // Files of records the bound dropped while a newer record was not on the disk yet: they go
    // once every queued record is there, so that a kill or a full disk before then leaves them.
    std::set<uint64_t> dropped_files;
    // Stop has left the records only memory held to the next outbox: an add that ends later
    // leaves its own the same way.
    bool handed_over = false;
  };

  void Load();
  // Drops the oldest records past either bound, each with an error line said before its file
  // goes; a record past the byte bound by itself goes alone (set aside, with where it is kept).
  // With `count_only`, the record bound alone.
  void TrimUnlock(bool count_only = false);
  // Removes the files of dropped records once every queued record is on the disk; called after
  // every change of the queue (a drop, a write done, an answer of the server). Once Stop has
  // handed over what the disk refused, they stay for the next load.
  static void ReleaseDroppedFilesUnlock(State & s);
  // Once Stop has come to it, leaves the records only memory holds to the next outbox on the
  // directory (out of this queue). Takes the lock.
  void HandOverMemoryOnly();
  // Keeps a record past the byte bound by itself aside, never queued; false after Stop.
  bool SetAsideTooLarge(const std::string & bytes);
  // Takes the records a Store wrote beside this outbox, and those a stopped outbox on the same
  // directory held in memory only, into the queue, in number order, within the record bound.
  void AdoptStoredUnlock();
  // Reads the file of record `seq`; false, with an error line the first time, when it cannot be
  // read: the file stays where it is.
  bool ReadRecordUnlock(uint64_t seq, const std::string & path, std::string * bytes);
  // Queues a record in number order among those not sent yet.
  void InsertInOrderUnlock(Entry entry);
  // Writes one record that waits for the disk (kNew); false when there is none. Without the lock.
  bool WriteNextUnwritten();
  // Gives the records only memory holds to the disk again; false when there is none.
  bool RewriteMemoryOnlyUnlock();
  // After a write of record `seq` (Add's or the thread's), under the lock.
  void WrittenUnlock(uint64_t seq, bool written, const std::string & reason);
  void Run();
  static void Outcome(const std::shared_ptr<State> & state, uint64_t seq, Delivery delivery);

  const std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace common_util

#endif  // COMMON_UTIL_RECORD_OUTBOX_H
