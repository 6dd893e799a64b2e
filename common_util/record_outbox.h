// Records that must reach a server, kept on disk until the server has accepted them.
#ifndef COMMON_UTIL_RECORD_OUTBOX_H
#define COMMON_UTIL_RECORD_OUTBOX_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <rclcpp/logger.hpp>

#include "common_util/steady_clock.h"

namespace common_util
{

// A bounded queue of serialized records in a directory of its own, one file per record, written
// whole. The process makes one outbox per directory, once, and hands it to whoever adds records
// and to whoever sends them (a client attached while it runs); nothing else writes there.
//
// Callers add and return once the record is on the disk; one thread of the outbox sends the
// oldest, one at a time, through the sender attached, so the server sees the records in the order
// they were added. A record leaves when the server has accepted it, or when the server refuses it
// for good: its file is then set aside under the name <number>.refused with an error line, so that
// it holds back no later record (what stands under that name is set aside first; a file that
// still cannot go there is kept under its own name, with an error line, and goes again after a
// restart). After a failure the same record goes again after a back-off on
// the outbox's clock (first period, doubled with every further failure up to the longest; a new
// sender starts afresh). An outbox made on a directory an earlier process left sends what it left.
//
// The outbox owns the numbering of its files, "<number in 20 digits>.rec": a file of that form
// whose number it could not have written (none, past kLastNumber, or in more or fewer digits),
// one with a suffix it never writes ("<number>.rec.bak"; only the temporary file of a replacement
// a kill cut short is its own and removed), and a link of any of its names are set aside under
// "foreign-<its name>" (".<n>" added when that name is taken) with an error line and never taken
// into the numbering nor sent (so is a file or folder that appears under the number an add gives
// next, or under a record's name while it is written or while memory holds it: it is never
// written over; the record keeps its number once it is set aside and takes the next free number
// only when something stays there, with an error line); a load that finds its numbers near
// the end of their range numbers its files again from 1, in their order.
//
// Past either bound the oldest record goes, with an error line that names it said before its file
// goes (past the record bound also at a load); its file goes only once the newer records are on
// the disk, so that a kill or a full disk before then leaves it for the next load; a record past
// the byte bound by itself, or one that is no record (`describe` gives none), is set aside alone,
// like a refused one. A record file that cannot be read (a folder of a record's name, a bad block)
// is passed over with an error line and left where it is. The records set aside keep to the same
// bounds, counted apart from the queue: past either, the oldest set aside goes with an error line,
// also at a load; the one set aside last stays. A record the disk could not take is kept in memory
// by the outbox and written again with the next record and at the outbox's turns (once per first
// back-off at most) until the disk takes it; a directory that cannot be listed is looked at again
// the same way, and no record is written there before it could be. What memory still holds when
// the outbox stops is named as lost.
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
  // Names the sender attached, so that only its own client takes it back.
  using SenderId = uint64_t;

  // The largest number a record file is given: 19 digits, so that no count of records wraps.
  static constexpr uint64_t kLastNumber = 9999999999999999999u;
  // A load whose numbers reach this far numbers its files again from 1.
  static constexpr uint64_t kRenumberFrom = 1000000000000000000u;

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
    // The sender from the start, if any (as one attached at once).
    Send send;
    Describe describe;
  };

  // Loads the records the directory holds (creating it when missing). Its thread starts with the
  // first sender: an outbox nobody sends from keeps its records and needs none.
  explicit RecordOutbox(Settings settings);
  ~RecordOutbox();

  RecordOutbox(const RecordOutbox &) = delete;
  RecordOutbox & operator=(const RecordOutbox &) = delete;

  // Sends through `send` from now on, in place of any sender before; the back-off starts afresh.
  SenderId Attach(Send send);
  // Takes back the sender `id` (its client is going): once this returns no call starts through it
  // and the outbox's thread is out of any call through it, also when a newer sender is attached.
  // A call in flight still answers for its record; the records wait for the next sender.
  void Detach(SenderId id);

  // What an add did with its record.
  struct Added
  {
    // The outbox took it: it goes to the server (or is set aside) unless a bound drops it.
    bool kept = false;
    // Its file is on the disk, so that the next start has it whatever ends the process. A record
    // kept but not on the disk is held in memory only until the disk takes it: the caller says
    // it is lost if the process ends before then.
    bool on_disk = false;

    // Whether the outbox took it.
    operator bool() const {return kept;}  // NOLINT(google-explicit-constructor)
  };

  // Writes one record to the disk and queues it behind the others; returns once it is on the disk
  // (or the disk refused it: the outbox then keeps it in memory, with an error line, and says it
  // is not on the disk), never waiting for the server. Not kept when the outbox cannot keep it:
  // it has stopped (also while this add wrote a record the disk refused), no number is left, or
  // the disk refused a record set aside at its add (which memory never holds); the caller says
  // so.
  Added Add(std::string bytes);

  // Writes what is not on the disk yet, removes once more the files of records gone from the
  // queue that the disk kept before, and ends the thread; nothing is sent afterwards. A call
  // still in flight keeps its record unless its `done` says accepted. What the disk still
  // refuses is named as lost. Safe to call twice.
  void Stop();

  // Records not accepted yet.
  size_t Pending() const;
  // Records not accepted yet that are also on the disk.
  size_t OnDisk() const;

private:
  // The queue, the files and the numbering; shared with the `done` of each call, which may come
  // after the outbox has gone.
  class Queue;

  const std::shared_ptr<Queue> queue_;
};

}  // namespace common_util

#endif  // COMMON_UTIL_RECORD_OUTBOX_H
