#include "common_util/record_outbox.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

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
constexpr char kSetAsideSuffix[] = ".refused";
// Where a file of the outbox's form with a number it could not have written is set aside.
constexpr char kForeignPrefix[] = "foreign-";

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
  path.replace(path.size() - kSuffixSize, kSuffixSize, kSetAsideSuffix);
  return path;
}

enum class FileKind { kRecord, kLeftover, kSetAside, kForeign, kOther };

// Whether `suffix` names the temporary file of a replacement a kill cut short: the one name the
// file writer gives it. Any other suffix is someone else's (a copy, a tool's backup).
bool IsReplacementSuffix(const std::string & suffix)
{
  return suffix == kReplaceFileTemporarySuffix;
}

// What a file of the outbox directory is, and its record number: "<n>.rec" a record,
// "<n>.rec<r>" or "<n>.refused<r>" a replacement a kill cut short (<r> as IsReplacementSuffix),
// "<n>.refused" a record set aside. Any of them with a number the outbox could not have written
// (none, past uint64, past kLastNumber, or not in 20 digits), and "<n>.rec.<x>" or
// "<n>.refused.<x>" with any other suffix (a copy, a tool's backup), is foreign. Other names are
// none of the outbox's.
FileKind KindOf(const std::string & name, uint64_t * seq)
{
  *seq = 0;
  size_t digits = 0;
  bool overflow = false;
  for (; digits < name.size() && name[digits] >= '0' && name[digits] <= '9'; ++digits) {
    const auto digit = static_cast<uint64_t>(name[digits] - '0');
    overflow = overflow || *seq > (UINT64_MAX - digit) / 10;
    *seq = *seq * 10 + digit;
  }
  if (digits == 0) {
    return FileKind::kOther;
  }
  const std::string rest = name.substr(digits);
  FileKind kind = FileKind::kOther;
  if (rest == kSuffix) {
    kind = FileKind::kRecord;
  } else if (rest == kSetAsideSuffix) {
    kind = FileKind::kSetAside;
  } else {
    for (const char * kept : {kSuffix, kSetAsideSuffix}) {
      const size_t size = std::strlen(kept);
      if (rest.size() > size + 1 && rest.compare(0, size, kept) == 0 && rest[size] == '.') {
        if (!IsReplacementSuffix(rest.substr(size))) {
          return FileKind::kForeign;
        }
        kind = FileKind::kLeftover;
      }
    }
  }
  if (kind != FileKind::kOther &&
    (digits != kSeqDigits || overflow || *seq == 0 || *seq > RecordOutbox::kLastNumber))
  {
    return FileKind::kForeign;
  }
  return kind;
}

SteadyClock::Duration Backoff(const RecordOutbox::Settings & settings, int failures)
{
  SteadyClock::Duration backoff = settings.first_backoff;
  for (int i = 1; i < failures && backoff < settings.max_backoff; ++i) {
    backoff *= 2;
  }
  return std::min(backoff, settings.max_backoff);
}

std::string NameOf(const RecordOutbox::Settings & settings, const std::string & bytes)
{
  const std::optional<std::string> name =
    settings.describe ? settings.describe(bytes) : std::nullopt;
  return name ? *name : std::string("unreadable record");
}

std::string ErrnoText()
{
  return std::error_code(errno, std::generic_category()).message();
}

// Whether something is under `path`: nothing there, or no look possible, is none (the write
// says why it fails, if it does).
bool Occupied(const fs::path & path)
{
  std::error_code error;
  const fs::file_type type = fs::symlink_status(path, error).type();
  return type != fs::file_type::not_found && type != fs::file_type::none;
}

// Moves a file that is none of the outbox's to "foreign-<its name>", or, when an earlier one holds
// that name, to the first free "foreign-<its name>.<n>": no file set aside replaces another. Where
// it is now, or nullopt with the system's reason. Names taken never stop it: one left under a
// record's name would be sent by the next start, and every name tried holds a file of the folder,
// so the search ends.
std::optional<fs::path> SetAsideForeign(const fs::path & path, std::string * reason)
{
  const std::string name = kForeignPrefix + path.filename().string();
  for (uint64_t copy = 1; copy != 0; ++copy) {
    const fs::path kept =
      path.parent_path() / (copy == 1 ? name : name + "." + std::to_string(copy));
    if (RenameWithoutReplacing(path.string(), kept.string())) {
      return kept;
    }
    if (errno != EEXIST) {
      break;
    }
  }
  *reason = errno == EEXIST ? std::string("every name for it is taken") : ErrnoText();
  return std::nullopt;
}

}  // namespace

class RecordOutbox::Queue
{
public:
  explicit Queue(Settings given) : settings(std::move(given)) {}

  // kWriting: Add is writing it; kNew: the outbox's thread is to write it.
  enum class Stored { kWriting, kNew, kOnDisk, kMemoryOnly };
  struct Entry
  {
    uint64_t seq;
    std::string bytes;
    Stored stored;
  };

  const Settings settings;
  mutable std::mutex mutex;  // guards every field below but bound_mutex
  std::condition_variable wake;
  std::deque<Entry> entries;  // oldest first
  size_t bytes = 0;
  // The directory was listed and what it held taken in: records may be written there.
  bool loaded = false;
  // The number the next record is given.
  uint64_t next = 1;
  Send sender;
  SenderId sender_id = 0;
  // The thread is in a call of the sender `calling_sender`, which its detach waits out, also once
  // a newer sender is attached.
  bool calling = false;
  SenderId calling_sender = 0;
  bool in_flight = false;
  // The call in flight: its number among the calls, the record's (which a late load may give
  // anew) and its sender's.
  uint64_t in_flight_call = 0;
  uint64_t in_flight_seq = 0;
  SenderId in_flight_sender = 0;
  int failures = 0;
  SteadyClock::TimePoint retry_at{};
  // When a turn may next try the disk again for the records only memory holds.
  SteadyClock::TimePoint disk_retry_at{};
  bool stopping = false;
  // Stop has written what it could: a record the disk refuses now has nobody to write it.
  bool stopped = false;
  std::thread thread;
  // Files of records the bound dropped while a newer record was not on the disk yet: they go
  // once every queued record is there, so that a kill or a full disk before then leaves them.
  std::set<uint64_t> dropped_files;
  // Files of records that left the queue but that the disk would not remove: tried again
  // whenever the disk takes a record, and at the stop.
  std::set<uint64_t> unremoved;
  // Records the server refused for good while their files were being written: each file is set
  // aside once its write is done, as a refused record's.
  std::set<uint64_t> refused_while_writing;
  // The record set aside last, which the bound of the records set aside keeps; noted before its
  // file is there, so that no bound that sees the file keeps an older one.
  std::atomic<uint64_t> last_set_aside{0};
  // One bound of the records set aside at a time: two at once would each remove the other's.
  std::mutex bound_mutex;

  // Lists the directory and takes in what it holds, once it can; false (with the reason in `why`)
  // while it cannot. Records memory holds meanwhile are numbered past what it held.
  bool EnsureLoadedUnlock(std::error_code * why = nullptr);
  // The number of the next record; 0 when none is left.
  uint64_t NextNumberUnlock();
  // The next number under neither of its names ("<n>.rec", "<n>.refused"), for a record about
  // to be written under one of them. A file under either is none the outbox wrote (another
  // writer, a copy put back while it runs): it is set aside with an error line, never written
  // over nor sent, and the number passed over. 0 when no number is left.
  uint64_t FreeNumberUnlock();
  // Whether something is at `path`: it is none the outbox wrote, so it is set aside with an error
  // line that says it `appeared`, never written over nor sent.
  bool TakenUnlock(const std::string & path, const char * appeared,
    const char * then = "the record takes the next number");
  // Looks again at both names of a record memory holds, before its write: under a name taken
  // meanwhile it moves to the next free number.
  void RecheckNumberUnlock(Entry & entry);
  // Writes the file of the queued record `*seq` (being written), never over anything: what is
  // found under its name is set aside and the record written under its number again; only when
  // something stays there the record moves to the next free number (with an error line: the next
  // start may send it after records added meanwhile), so that it reaches the disk; `*seq` is its
  // number then. False, with the reason, when the disk refused it or it left
  // the queue meanwhile. Without the lock.
  bool WriteRecordFile(uint64_t * seq, const std::string & record, std::string * reason);
  // Sets aside a record that is never queued (past the byte bound by itself, or no record) as
  // <number>.refused with an error line; not kept when the outbox has stopped or has no number
  // left, nor when its file could not be written: memory never holds it, so nothing does.
  Added SetAsideAtAdd(const std::string & record, bool too_large);
  // Drops the oldest records past either bound, each with an error line said before its file
  // goes; a record past the byte bound by itself goes alone (set aside, with where it is kept).
  // With `count_only`, the record bound alone.
  void TrimUnlock(bool count_only = false);
  // Removes the files of dropped records once every queued record is on the disk; called after
  // every change of the queue (a drop, a write done, an answer of the server).
  void ReleaseDroppedFilesUnlock();
  // Removes the file of a record that left the queue; one the disk keeps is said, and tried
  // again whenever the disk takes a record.
  void RemoveRecordFileUnlock(uint64_t seq);
  // Tries again to remove the files the disk kept: whenever it takes a record, and at the stop,
  // so that the next start does not send their records again.
  void RemoveUnremovedUnlock();
  // Gives the file of a record refused for good a name no load takes, never over anything there
  // (which is set aside first, with an error line); where it is kept: its set-aside name, its own
  // name when it cannot be set aside (with an error line; never removed), or empty when no file is
  // under its name (what is there is removed if it can be, with a line if not).
  std::string SetAsideFileUnlock(uint64_t seq);
  void SetAsideUnsendableUnlock(uint64_t seq);
  // Keeps the records set aside in the directory within the bounds (counted apart from the
  // queue): the oldest by number go, each with an error line that names it. The record set aside
  // last (the newest there when it is gone, or at a load) always stays, even past the byte bound
  // alone, also when the bound of a record set aside before it runs after it.
  void BoundSetAside();
  // Writes one record that waits for the disk (kNew); false when there is none. Without the lock.
  bool WriteNextUnwritten();
  // Gives the records only memory holds to the disk again; false when there is none.
  bool RewriteMemoryOnlyUnlock();
  // After a write of record `seq` (Add's or the thread's).
  void WrittenUnlock(uint64_t seq, bool written, const std::string & reason);
  // The thread: writes what waits for the disk, then sends the oldest record through the sender.
  void Run(const std::shared_ptr<Queue> & self);
  // The answer to call number `call`.
  void Outcome(uint64_t call, Delivery delivery);

private:
  struct Found
  {
    std::map<uint64_t, std::string> records;
    // Past every number in use there, set-aside records included.
    uint64_t after_last = 1;
  };
  // The records a directory holds, by number; removes what a kill left of a replacement and sets
  // aside the files of numbers the outbox could not have written.
  bool ListUnlock(Found * found, std::error_code & error);
  // Numbers the files from 1 again in their order, once they reach kRenumberFrom.
  void RenumberUnlock(Found * found);
  bool ReadRecordUnlock(const std::string & path, std::string * record);
  // Gives `entry` the number `seq` (also the call in flight for it).
  void RenumberEntryUnlock(Entry & entry, uint64_t seq);
  void LogTooLarge(const std::string & record, const std::string & kept) const;
};

bool RecordOutbox::Queue::ListUnlock(Found * found, std::error_code & error)
{
  std::vector<fs::path> leftovers;
  // With what makes each no file of the outbox's.
  std::vector<std::pair<fs::path, const char *>> foreign;
  for (fs::directory_iterator it(settings.directory, error), end; !error && it != end;
    it.increment(error))
  {
    uint64_t seq = 0;
    const FileKind kind = KindOf(it->path().filename().string(), &seq);
    if (kind == FileKind::kOther) {
      continue;  // someone else's, left alone
    }
    if (kind == FileKind::kForeign) {
      foreign.emplace_back(it->path(), "bears no number the outbox gives under a name it writes");
      continue;
    }
    // The outbox writes files, never links: one would have it read, send or replace its target.
    std::error_code link_error;
    if (it->is_symlink(link_error)) {
      foreign.emplace_back(it->path(), "is a link, which the outbox never writes");
      continue;
    }
    found->after_last = std::max(found->after_last, seq + 1);
    if (kind == FileKind::kRecord) {
      found->records.emplace(seq, it->path().string());
    } else if (kind == FileKind::kLeftover) {
      leftovers.push_back(it->path());
    }
  }
  if (error) {
    return false;
  }
  for (const fs::path & path : leftovers) {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
  for (const auto & [path, why] : foreign) {
    std::string reason;
    const std::optional<fs::path> kept = SetAsideForeign(path, &reason);
    RCLCPP_ERROR(settings.logger, "ErrorCode: %d, outbox file %s %s, %s%s, left out of its "
      "records", settings.error_code, path.c_str(), why,
      kept ? "set aside as " : "cannot be set aside: ", kept ? kept->c_str() : reason.c_str());
  }
  if (found->after_last > kRenumberFrom) {
    RenumberUnlock(found);
  }
  return true;
}

void RecordOutbox::Queue::RenumberUnlock(Found * found)
{
  // Record and set-aside files share the numbers: both are numbered again in one order. Each
  // file moves to a number below or at its own, after every file before it moved, so no move
  // meets a file still in place.
  std::map<uint64_t, std::vector<std::pair<fs::path, const char *>>> files;
  std::error_code error;
  for (fs::directory_iterator it(settings.directory, error), end; !error && it != end;
    it.increment(error))
  {
    uint64_t seq = 0;
    const FileKind kind = KindOf(it->path().filename().string(), &seq);
    if (kind == FileKind::kRecord || kind == FileKind::kSetAside) {
      files[seq].emplace_back(it->path(), kind == FileKind::kRecord ? kSuffix : kSetAsideSuffix);
    }
  }
  if (error) {
    return;  // listed just now: the numbers stay as they are, the next load tries again
  }
  RCLCPP_INFO(settings.logger, "outbox %s numbers its %zu files from 1 again",
    settings.directory.c_str(), files.size());
  found->records.clear();
  uint64_t number = 0;
  for (const auto & [seq, paths] : files) {
    ++number;
    for (const auto & [path, suffix] : paths) {
      std::string name = FileName(number);
      name.replace(name.size() - kSuffixSize, kSuffixSize, suffix);
      const fs::path target = path.parent_path() / name;
      uint64_t kept_as = number;
      if (target != path && ::rename(path.c_str(), target.c_str()) != 0) {
        const std::string reason = ErrnoText();
        RCLCPP_ERROR(settings.logger, "ErrorCode: %d, outbox file %s cannot be numbered again: "
          "%s", settings.error_code, path.c_str(), reason.c_str());
        kept_as = seq;
      }
      if (std::strcmp(suffix, kSuffix) == 0) {
        found->records.emplace(kept_as, (path.parent_path() / FileName(kept_as)).string());
      }
      number = std::max(number, kept_as);
    }
  }
  found->after_last = number + 1;
}

bool RecordOutbox::Queue::ReadRecordUnlock(const std::string & path, std::string * record)
{
  std::string reason;
  const ReadFileStatus status = ReadWholeFile(path, record, &reason);
  if (status == ReadFileStatus::kRead) {
    return true;
  }
  // kMissing: it left between the look at the directory and the read.
  if (status != ReadFileStatus::kMissing) {
    RCLCPP_ERROR(settings.logger, "ErrorCode: %d, outbox file %s cannot be read: %s, left where "
      "it is and passed over", settings.error_code, path.c_str(), reason.c_str());
  }
  return false;
}

bool RecordOutbox::Queue::EnsureLoadedUnlock(std::error_code * why)
{
  if (loaded) {
    return true;
  }
  std::error_code error;
  CreateDirectories(settings.directory, error);
  Found found;
  error.clear();
  if (!ListUnlock(&found, error)) {
    if (why != nullptr) {
      *why = error;
    }
    return false;
  }
  loaded = true;
  // What the directory held is older than every record memory holds: it goes first, and the
  // records memory holds (numbered while the directory could not be listed, never written) take
  // numbers past it.
  std::deque<Entry> held = std::exchange(entries, {});
  bytes = 0;
  for (auto & [seq, path] : found.records) {
    std::string record;
    if (!ReadRecordUnlock(path, &record)) {
      continue;
    }
    if (settings.describe && !settings.describe(record)) {
      SetAsideUnsendableUnlock(seq);
      continue;
    }
    bytes += record.size();
    entries.push_back(Entry{seq, std::move(record), Stored::kOnDisk});
  }
  next = std::max(next, found.after_last);
  for (Entry & entry : held) {
    const uint64_t seq = NextNumberUnlock();
    if (in_flight && in_flight_seq == entry.seq) {
      in_flight_seq = seq;
    }
    entry.seq = seq;
    bytes += entry.bytes.size();
    entries.push_back(std::move(entry));
  }
  // Records left past the record bound (by a run with larger bounds) keep to it from here on;
  // one past the byte bound goes with the next add, after its first try.
  TrimUnlock(true);
  BoundSetAside();  // what a run with larger bounds, or an older one, set aside
  return true;
}

uint64_t RecordOutbox::Queue::NextNumberUnlock()
{
  if (next > kLastNumber) {
    return 0;
  }
  return next++;
}

uint64_t RecordOutbox::Queue::FreeNumberUnlock()
{
  for (;;) {
    const uint64_t seq = NextNumberUnlock();
    if (seq == 0) {
      return 0;
    }
    // A record's file may be set aside under the other name later, so both must be free.
    const char * appeared = "appeared under the number it gives next";
    const bool taken = TakenUnlock(PathOf(settings.directory, seq), appeared);
    if (!(TakenUnlock(RefusedPathOf(settings.directory, seq), appeared) || taken)) {
      return seq;
    }
  }
}

bool RecordOutbox::Queue::TakenUnlock(const std::string & path, const char * appeared,
  const char * then)
{
  if (!Occupied(path)) {
    return false;
  }
  std::string reason;
  const std::optional<fs::path> kept = SetAsideForeign(path, &reason);
  RCLCPP_ERROR(settings.logger, "ErrorCode: %d, outbox file %s %s, which it did not write, %s%s, "
    "left out of its records and not written over; %s", settings.error_code, path.c_str(),
    appeared, kept ? "set aside as " : "cannot be set aside: ", kept ? kept->c_str() :
    reason.c_str(), then);
  return true;
}

void RecordOutbox::Queue::RenumberEntryUnlock(Entry & entry, uint64_t seq)
{
  if (in_flight && in_flight_seq == entry.seq) {
    in_flight_seq = seq;
  }
  entry.seq = seq;
}

void RecordOutbox::Queue::RecheckNumberUnlock(Entry & entry)
{
  const char * appeared = "appeared under the number of a record memory holds";
  const char * then = "the record keeps its number once nothing is left there, else takes the next";
  const std::string path = PathOf(settings.directory, entry.seq);
  const std::string refused = RefusedPathOf(settings.directory, entry.seq);
  const bool taken = TakenUnlock(path, appeared, then);
  // A file set aside frees the number, and the record keeps its place among the records on the
  // disk; only one that stays there moves the record on.
  if ((TakenUnlock(refused, appeared, then) || taken) && (Occupied(path) || Occupied(refused))) {
    // No number left: the write fails and tries this one again later.
    if (const uint64_t seq = FreeNumberUnlock()) {
      RenumberEntryUnlock(entry, seq);
    }
  }
}

bool RecordOutbox::Queue::WriteRecordFile(uint64_t * seq, const std::string & record,
  std::string * reason)
{
  for (;;) {
    const std::string path = PathOf(settings.directory, *seq);
    const NewFileStatus status = WriteNewFile(path, record, reason);
    if (status != NewFileStatus::kTaken) {
      return status == NewFileStatus::kWritten;
    }
    std::lock_guard<std::mutex> lock(mutex);
    TakenUnlock(path, "appeared under the name of a record while it was written",
      "the record keeps its number once nothing is left there, else takes the next");
    const auto entry = std::find_if(entries.begin(), entries.end(),
        [seq](const Entry & e) {return e.seq == *seq;});
    if (entry == entries.end()) {
      return false;  // accepted, refused or dropped meanwhile: no file is wanted
    }
    // Set aside: the name is free again and the record keeps its place among the records added
    // meanwhile, also for the next start, which sends them in the order of their names.
    if (!Occupied(path)) {
      continue;
    }
    const uint64_t next_free = FreeNumberUnlock();
    if (next_free == 0) {
      *reason = "no record number is left";
      return false;
    }
    RCLCPP_ERROR(settings.logger, "ErrorCode: %d, outbox file %s stays taken, its record is "
      "written as %s: a restart before it is sent sends it after the records added meanwhile: %s",
      settings.error_code, path.c_str(), FileName(next_free).c_str(),
      NameOf(settings, record).c_str());
    RenumberEntryUnlock(*entry, next_free);
    *seq = next_free;
  }
}

void RecordOutbox::Queue::LogTooLarge(const std::string & record, const std::string & kept) const
{
  RCLCPP_ERROR(settings.logger, "ErrorCode: %d, outbox %s takes %zu bytes at most, a record of "
    "%zu bytes is set aside: %s, kept as %s", settings.error_code, settings.directory.c_str(),
    settings.max_bytes, record.size(), NameOf(settings, record).c_str(), kept.c_str());
}

void RecordOutbox::Queue::RemoveRecordFileUnlock(uint64_t seq)
{
  const std::string path = PathOf(settings.directory, seq);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    const std::string reason = ErrnoText();
    unremoved.insert(seq);
    RCLCPP_ERROR(settings.logger, "ErrorCode: %d, outbox file %s cannot be removed: %s, its "
      "record goes again after a restart", settings.error_code, path.c_str(), reason.c_str());
  }
}

void RecordOutbox::Queue::RemoveUnremovedUnlock()
{
  for (auto left = unremoved.begin(); left != unremoved.end(); ) {
    // Said once, when it stayed; gone now, or tried again later.
    const std::string path = PathOf(settings.directory, *left);
    const bool gone = ::unlink(path.c_str()) == 0 || errno == ENOENT;
    left = gone ? unremoved.erase(left) : std::next(left);
  }
}

std::string RecordOutbox::Queue::SetAsideFileUnlock(uint64_t seq)
{
  const std::string path = PathOf(settings.directory, seq);
  const std::string kept = RefusedPathOf(settings.directory, seq);
  last_set_aside = seq;
  std::error_code ignored;
  // Only a file is a record's: anything else put under its name stays, and its removal says so.
  if (!fs::is_regular_file(fs::symlink_status(path, ignored))) {
    RemoveRecordFileUnlock(seq);
    return std::string();
  }
  if (RenameWithoutReplacing(path, kept)) {
    return kept;
  }
  std::string reason = ErrnoText();
  // What appeared under the set-aside name since the number was given (a file, a folder, a link)
  // is none the outbox wrote: it is set aside in turn, never replaced nor followed.
  if (errno == EEXIST && TakenUnlock(kept, "appeared under the name a record is set aside as",
    "the record is set aside there once nothing is left there"))
  {
    if (!Occupied(kept) && RenameWithoutReplacing(path, kept)) {
      return kept;
    }
    reason = Occupied(kept) ? std::string("something stays under that name") : ErrnoText();
  }
  // Never removed: the next start sends it again, and it is set aside once the server refuses it.
  RCLCPP_ERROR(settings.logger, "ErrorCode: %d, outbox file %s cannot be set aside as %s: %s, "
    "kept under its name and sent again after a restart", settings.error_code, path.c_str(),
    kept.c_str(), reason.c_str());
  return path;
}

// A record file whose bytes are no record the outbox can send (they no longer parse): no try
// will send it, so it is set aside for a person to look at, with a line that says so.
void RecordOutbox::Queue::SetAsideUnsendableUnlock(uint64_t seq)
{
  const std::string kept = SetAsideFileUnlock(seq);
  RCLCPP_ERROR(settings.logger, "ErrorCode: %d, outbox file %s holds no record that can be sent, "
    "set aside as %s", settings.error_code, FileName(seq).c_str(),
    kept.empty() ? "nothing" : kept.c_str());
}

void RecordOutbox::Queue::BoundSetAside()
{
  std::lock_guard<std::mutex> bound_lock(bound_mutex);
  struct File
  {
    uint64_t seq;
    fs::path path;
    uintmax_t bytes;
  };
  std::vector<File> files;
  uintmax_t total = 0;
  std::error_code error;
  for (fs::directory_iterator it(settings.directory, error), end; !error && it != end;
    it.increment(error))
  {
    uint64_t seq = 0;
    std::error_code kind_error;
    // Only a file is a record set aside: a folder of that name is none, and no removal takes it.
    if (KindOf(it->path().filename().string(), &seq) == FileKind::kSetAside &&
      it->is_regular_file(kind_error))
    {
      std::error_code size_error;
      const uintmax_t size = it->file_size(size_error);
      files.push_back(File{seq, it->path(), size_error ? 0 : size});
      total += files.back().bytes;
    }
  }
  std::sort(files.begin(), files.end(), [](const File & a, const File & b) {return a.seq < b.seq;});
  uint64_t kept = last_set_aside;
  const bool kept_there = std::any_of(files.begin(), files.end(),
      [kept](const File & file) {return file.seq == kept;});
  if (!kept_there && !files.empty()) {
    kept = files.back().seq;
  }
  size_t count = files.size();
  for (const File & file : files) {
    if (count <= settings.max_records && total <= settings.max_bytes) {
      break;
    }
    if (file.seq == kept) {
      continue;
    }
    std::string record;
    std::string ignored;
    const std::string name =
      ReadWholeFile(file.path.string(), &record, &ignored) == ReadFileStatus::kRead ?
      NameOf(settings, record) : std::string("unreadable record");
    // Said before the file goes: a kill right after it loses the record, never its line.
    RCLCPP_ERROR(settings.logger, "ErrorCode: %d, outbox %s keeps %zu set-aside records and "
      "%zu bytes of them at most, oldest set-aside record removed: %s (%s)",
      settings.error_code, settings.directory.c_str(), settings.max_records,
      settings.max_bytes, name.c_str(), file.path.filename().c_str());
    if (::unlink(file.path.c_str()) != 0 && errno != ENOENT) {  // ENOENT: already gone
      // The disk refuses removals now: the next record set aside tries again.
      const std::string reason = ErrnoText();
      RCLCPP_ERROR(settings.logger, "ErrorCode: %d, set-aside record file %s cannot be removed: "
        "%s", settings.error_code, file.path.c_str(), reason.c_str());
      return;
    }
    --count;
    total -= file.bytes;
  }
}

RecordOutbox::Added RecordOutbox::Queue::SetAsideAtAdd(const std::string & record,
  bool too_large)
{
  uint64_t seq = 0;
  bool directory_usable = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (stopping) {
      return Added{};
    }
    directory_usable = EnsureLoadedUnlock();
    seq = directory_usable ? FreeNumberUnlock() : NextNumberUnlock();
    if (seq != 0) {
      last_set_aside = seq;
    }
  }
  if (seq == 0) {
    RCLCPP_ERROR(settings.logger, "ErrorCode: %d, outbox %s has no record number left, record "
      "refused: %s", settings.error_code, settings.directory.c_str(),
      NameOf(settings, record).c_str());
    return Added{};
  }
  // Never queued, so it pushes out none of the records that fit; kept aside like a refused one.
  // Never over anything: a name taken meanwhile is set aside and the next free number taken.
  std::string kept = RefusedPathOf(settings.directory, seq);
  std::string reason = "its folder cannot be read";
  NewFileStatus status = NewFileStatus::kFailed;
  while (directory_usable &&
    (status = WriteNewFile(kept, record, &reason)) == NewFileStatus::kTaken)
  {
    std::lock_guard<std::mutex> lock(mutex);
    TakenUnlock(kept, "appeared under the name of a record while it was set aside");
    seq = FreeNumberUnlock();
    if (seq == 0) {
      reason = "no record number is left";
      break;
    }
    last_set_aside = seq;
    kept = RefusedPathOf(settings.directory, seq);
  }
  const bool written = status == NewFileStatus::kWritten;
  const std::string where = written ? kept : "nothing (" + reason + ")";
  if (too_large) {
    LogTooLarge(record, where);
  } else {
    RCLCPP_ERROR(settings.logger, "ErrorCode: %d, outbox %s was given %zu bytes that are no "
      "record that can be sent, set aside as %s", settings.error_code,
      settings.directory.c_str(), record.size(), where.c_str());
  }
  if (written) {
    BoundSetAside();
  }
  return Added{written, written};
}

void RecordOutbox::Queue::TrimUnlock(bool count_only)
{
  bool set_aside = false;
  while (!entries.empty() && (entries.size() > settings.max_records ||
    (!count_only && bytes > settings.max_bytes)))
  {
    // A record past the byte bound by itself (under a larger bound before a restart) goes alone
    // instead of pushing out the records before it.
    auto entry = std::find_if(entries.begin(), entries.end(), [this](const Entry & e) {
          return e.stored == Stored::kOnDisk && e.bytes.size() > settings.max_bytes;
        });
    const bool alone_too_large = entry != entries.end();
    if (!alone_too_large) {
      entry = entries.begin();
    }
    bytes -= entry->bytes.size();
    const uint64_t seq = entry->seq;
    // A file being written is kept or removed as a dropped record's once its writer is done.
    const bool has_file = entry->stored == Stored::kOnDisk || entry->stored == Stored::kWriting;
    if (alone_too_large) {
      const std::string kept = SetAsideFileUnlock(entry->seq);
      LogTooLarge(entry->bytes, kept.empty() ? "nothing" : kept);
      set_aside = set_aside || !kept.empty();
    } else {
      // Said before the file goes: a kill right after it loses the record, never its line.
      RCLCPP_ERROR(settings.logger, "ErrorCode: %d, outbox %s is full (%zu records, %zu bytes at "
        "most), oldest record dropped: %s (%s)", settings.error_code, settings.directory.c_str(),
        settings.max_records, settings.max_bytes, NameOf(settings, entry->bytes).c_str(),
        FileName(entry->seq).c_str());
    }
    entries.erase(entry);
    if (!alone_too_large && has_file) {
      dropped_files.insert(seq);
    }
  }
  ReleaseDroppedFilesUnlock();
  if (set_aside) {
    BoundSetAside();
  }
}

void RecordOutbox::Queue::ReleaseDroppedFilesUnlock()
{
  const bool all_on_disk = std::all_of(entries.begin(), entries.end(),
      [](const Entry & entry) {return entry.stored == Stored::kOnDisk;});
  if (dropped_files.empty() || !all_on_disk) {
    return;
  }
  for (const uint64_t seq : std::exchange(dropped_files, {})) {
    RemoveRecordFileUnlock(seq);
  }
}

bool RecordOutbox::Queue::WriteNextUnwritten()
{
  uint64_t seq = 0;
  std::string record;
  {
    std::lock_guard<std::mutex> lock(mutex);
    const auto is_new = [](const Entry & entry) {return entry.stored == Stored::kNew;};
    if (std::none_of(entries.begin(), entries.end(), is_new)) {
      return false;
    }
    if (!EnsureLoadedUnlock()) {
      // No number is sure before the directory is listed: they all wait for the next try.
      for (Entry & entry : entries) {
        if (entry.stored == Stored::kNew) {
          entry.stored = Stored::kMemoryOnly;
        }
      }
      disk_retry_at = settings.clock->Now() + settings.first_backoff;
      return false;
    }
    // Looked up after the load, which may have queued and numbered the records anew.
    const auto unwritten = std::find_if(entries.begin(), entries.end(), is_new);
    if (unwritten == entries.end()) {
      return false;
    }
    RecheckNumberUnlock(*unwritten);
    unwritten->stored = Stored::kWriting;
    seq = unwritten->seq;
    record = unwritten->bytes;
  }
  std::string reason;
  const bool written = WriteRecordFile(&seq, record, &reason);
  {
    std::lock_guard<std::mutex> lock(mutex);
    WrittenUnlock(seq, written, reason);
  }
  return true;
}

bool RecordOutbox::Queue::RewriteMemoryOnlyUnlock()
{
  bool any = false;
  for (Entry & entry : entries) {
    if (entry.stored == Stored::kMemoryOnly) {
      entry.stored = Stored::kNew;
      any = true;
    }
  }
  return any;
}

void RecordOutbox::Queue::WrittenUnlock(uint64_t seq, bool written, const std::string & reason)
{
  const auto entry = std::find_if(entries.begin(), entries.end(),
      [seq](const Entry & e) {return e.seq == seq;});
  if (entry == entries.end()) {
    // Dropped while it was being written (its file goes as the other dropped ones), accepted, or
    // refused for good (its file is set aside). A write that failed left no file of the outbox's.
    const bool refused = refused_while_writing.erase(seq) != 0;
    if (!written) {
      dropped_files.erase(seq);
    } else if (refused) {
      const std::string kept = SetAsideFileUnlock(seq);
      RCLCPP_ERROR(settings.logger, "ErrorCode: %d, outbox file %s was written while the server "
        "refused its record for good, %s%s", settings.error_code, FileName(seq).c_str(),
        kept.empty() ? "no file left" : "kept as ", kept.c_str());
      if (!kept.empty()) {
        BoundSetAside();
      }
    } else if (dropped_files.count(seq) == 0) {
      RemoveRecordFileUnlock(seq);
    }
    ReleaseDroppedFilesUnlock();
    return;
  }
  if (written) {
    entry->stored = Stored::kOnDisk;
    // The disk takes files again: what it could not take or remove before is done now.
    RewriteMemoryOnlyUnlock();
    RemoveUnremovedUnlock();
    ReleaseDroppedFilesUnlock();
    return;
  }
  entry->stored = Stored::kMemoryOnly;
  disk_retry_at = settings.clock->Now() + settings.first_backoff;
  RCLCPP_ERROR(settings.logger, "ErrorCode: %d, outbox file %s cannot be written: %s, record "
    "kept in memory only: %s", settings.error_code, PathOf(settings.directory, seq).c_str(),
    reason.c_str(), NameOf(settings, entry->bytes).c_str());
}

void RecordOutbox::Queue::Run(const std::shared_ptr<Queue> & self)
{
  std::unique_lock<std::mutex> lock(mutex);
  const auto unwritten = [this] {
      return std::find_if(entries.begin(), entries.end(),
               [](const Entry & entry) {return entry.stored == Stored::kNew;});
    };
  // The oldest record may go once it is on the disk (or could not be), no call is open and a
  // sender is there.
  const auto head_waits = [this] {
      return sender && !in_flight && !entries.empty() && entries.front().stored != Stored::kNew &&
             entries.front().stored != Stored::kWriting;
    };
  // Whether this turn tried the disk again for what only memory holds.
  bool disk_tried = false;
  for (;;) {
    if (unwritten() != entries.end()) {
      lock.unlock();
      WriteNextUnwritten();
      lock.lock();
      continue;
    }
    if (stopping) {
      return;
    }
    if (head_waits() && settings.clock->Now() >= retry_at) {
      // A turn tries the disk again, so that a kill before the next record loses nothing; once
      // per first back-off at most, so that a dead disk is not tried at every record sent.
      if (!disk_tried && settings.clock->Now() >= disk_retry_at && RewriteMemoryOnlyUnlock()) {
        disk_tried = true;
        continue;
      }
      disk_tried = false;
      in_flight = true;
      const uint64_t call = ++in_flight_call;
      in_flight_seq = entries.front().seq;
      in_flight_sender = sender_id;
      const std::string record = entries.front().bytes;
      const Send send = sender;
      calling = true;
      calling_sender = sender_id;
      lock.unlock();
      std::weak_ptr<Queue> weak = self;
      send(record, [weak, call](Delivery delivery) {
          if (const auto queue = weak.lock()) {
            queue->Outcome(call, delivery);
          }
        });
      lock.lock();
      calling = false;
      wake.notify_all();  // a detach waits for the call to be out
      continue;
    }
    // Every change comes with a notification and is looked at from the top of the loop.
    if (head_waits()) {
      const SenderId id = sender_id;
      settings.clock->WaitUntil(lock, wake, retry_at, [&] {
          return stopping || unwritten() != entries.end() || !head_waits() || sender_id != id;
        });
    } else {
      wake.wait(lock);
    }
  }
}

void RecordOutbox::Queue::Outcome(uint64_t call, Delivery delivery)
{
  std::string refused;
  std::string kept;
  bool accepted_gone = false;
  uint64_t seq = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!in_flight || in_flight_call != call) {
      return;
    }
    in_flight = false;
    seq = in_flight_seq;
    if (delivery != Delivery::kFailed) {
      failures = 0;
      retry_at = {};
      const auto entry = std::find_if(entries.begin(), entries.end(),
          [seq](const Entry & e) {return e.seq == seq;});
      if (entry != entries.end()) {
        // The file goes under the lock, so that no write takes its number meanwhile.
        const bool on_disk = entry->stored == Stored::kOnDisk;
        if (delivery == Delivery::kRefused) {
          refused = NameOf(settings, entry->bytes);
          kept = on_disk ? SetAsideFileUnlock(seq) : std::string();
          if (entry->stored == Stored::kWriting) {
            refused_while_writing.insert(seq);  // set aside once its write is done
          }
        } else if (on_disk) {
          RemoveRecordFileUnlock(seq);
        }
        bytes -= entry->bytes.size();
        entries.erase(entry);
      } else {
        accepted_gone = delivery == Delivery::kAccepted;
        // Dropped while it was being sent, its file kept for a newer record: the server has it.
        if (accepted_gone && dropped_files.erase(seq) != 0) {
          RemoveRecordFileUnlock(seq);
        }
      }
      ReleaseDroppedFilesUnlock();
    } else if (in_flight_sender == sender_id) {
      ++failures;
      retry_at = settings.clock->Now() + Backoff(settings, failures);
    }
    // A failed call of a sender taken back is no verdict on the link of the one there now.
  }
  wake.notify_all();
  if (!refused.empty()) {
    RCLCPP_ERROR(settings.logger, "ErrorCode: %d, the server refused a record for good, the next "
      "one goes: %s%s%s", settings.error_code, refused.c_str(), kept.empty() ? "" : ", kept as ",
      kept.c_str());
  }
  if (!kept.empty()) {
    BoundSetAside();
  }
  if (accepted_gone) {
    // Set aside past the byte bound while it was being sent: the server has it after all.
    const std::string aside = RefusedPathOf(settings.directory, seq);
    if (::unlink(aside.c_str()) == 0) {
      RCLCPP_INFO(settings.logger, "the server accepted a record set aside while it was being "
        "sent, %s removed", aside.c_str());
    } else if (errno != ENOENT) {  // ENOENT: it was dropped, not set aside
      const std::string reason = ErrnoText();
      RCLCPP_ERROR(settings.logger, "ErrorCode: %d, set-aside record file %s cannot be removed: "
        "%s, though the server accepted it", settings.error_code, aside.c_str(), reason.c_str());
    }
  }
}

RecordOutbox::RecordOutbox(Settings settings)
: queue_(std::make_shared<Queue>(std::move(settings)))
{
  Send send;
  {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    std::error_code error;
    if (!queue_->EnsureLoadedUnlock(&error)) {
      RCLCPP_ERROR(queue_->settings.logger, "ErrorCode: %d, outbox %s cannot be read: %s, records "
        "are kept in memory only until it can", queue_->settings.error_code,
        queue_->settings.directory.c_str(), error.message().c_str());
    }
    send = queue_->settings.send;
  }
  if (send) {
    Attach(std::move(send));
  }
}

RecordOutbox::~RecordOutbox()
{
  Stop();
}

RecordOutbox::SenderId RecordOutbox::Attach(Send send)
{
  Queue & q = *queue_;
  SenderId id = 0;
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    if (q.stopping) {
      return 0;
    }
    q.sender = std::move(send);
    id = ++q.sender_id;
    q.failures = 0;
    q.retry_at = {};
    if (!q.thread.joinable()) {
      q.thread = std::thread([queue = queue_] {queue->Run(queue);});
    }
  }
  q.wake.notify_all();
  return id;
}

void RecordOutbox::Detach(SenderId id)
{
  Queue & q = *queue_;
  std::unique_lock<std::mutex> lock(q.mutex);
  if (id == 0) {
    return;
  }
  if (q.sender_id == id && q.sender) {
    q.sender = nullptr;
    q.wake.notify_all();
  }
  // Its client may go once this returns: the thread is out of its call, whichever sender is
  // attached now.
  if (std::this_thread::get_id() != q.thread.get_id()) {
    q.wake.wait(lock, [&q, id] {return !q.calling || q.calling_sender != id;});
  }
}

RecordOutbox::Added RecordOutbox::Add(std::string bytes)
{
  Queue & q = *queue_;
  const Settings & settings = q.settings;
  if (bytes.size() > settings.max_bytes) {
    return q.SetAsideAtAdd(bytes, true);
  }
  if (settings.describe && !settings.describe(bytes)) {
    return q.SetAsideAtAdd(bytes, false);
  }
  uint64_t seq = 0;
  bool directory_usable = false;
  std::string copy;
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    if (q.stopping) {
      return Added{};
    }
    directory_usable = q.EnsureLoadedUnlock();
    if (directory_usable) {
      // Records memory holds are written after this one: their numbers are looked at first, so
      // that one whose number was taken meanwhile still comes before it.
      for (Queue::Entry & entry : q.entries) {
        if (entry.stored == Queue::Stored::kMemoryOnly || entry.stored == Queue::Stored::kNew) {
          q.RecheckNumberUnlock(entry);
        }
      }
    }
    // Numbered under the lock: the queue's order is the order of the numbers.
    seq = directory_usable ? q.FreeNumberUnlock() : q.NextNumberUnlock();
    if (seq != 0) {
      copy = bytes;
      q.bytes += bytes.size();
      q.entries.push_back(Queue::Entry{seq, std::move(bytes), Queue::Stored::kWriting});
      if (!directory_usable) {
        // No number is sure before the directory is listed: memory holds it until then.
        q.WrittenUnlock(seq, false, "its folder cannot be read");
        q.TrimUnlock();
      }
    }
  }
  if (seq == 0) {
    RCLCPP_ERROR(settings.logger, "ErrorCode: %d, outbox %s has no record number left, record "
      "refused: %s", settings.error_code, settings.directory.c_str(),
      NameOf(settings, bytes).c_str());
    return Added{};
  }
  if (!directory_usable) {
    q.wake.notify_all();
    return Added{true, false};
  }
  // On the disk before this returns (the process may be killed right after), and before the
  // bound drops an older record for it: a kill or a full disk during the write leaves that one.
  std::string reason;
  const bool written = q.WriteRecordFile(&seq, copy, &reason);
  bool kept = true;
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    if (!written && q.stopped) {
      // Stop has written what it could: nothing would write this record nor send it.
      const auto entry = std::find_if(q.entries.begin(), q.entries.end(),
          [seq](const Queue::Entry & e) {return e.seq == seq;});
      if (entry != q.entries.end()) {
        q.bytes -= entry->bytes.size();
        q.entries.erase(entry);
      }
      kept = false;
    } else {
      q.WrittenUnlock(seq, written, reason);
      q.TrimUnlock();
    }
  }
  if (kept) {
    // Records the disk could not take before go with it now.
    while (q.WriteNextUnwritten()) {
    }
  }
  q.wake.notify_all();
  return Added{kept, kept && written};
}

void RecordOutbox::Stop()
{
  Queue & q = *queue_;
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    if (q.stopped) {
      return;
    }
    q.stopping = true;
    q.sender = nullptr;
    thread = std::move(q.thread);
  }
  q.wake.notify_all();
  if (thread.joinable()) {
    thread.join();
  }
  // One more try for what only memory holds.
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    q.RewriteMemoryOnlyUnlock();
  }
  while (q.WriteNextUnwritten()) {
  }
  std::lock_guard<std::mutex> lock(q.mutex);
  q.stopped = true;
  q.RemoveUnremovedUnlock();
  for (const Queue::Entry & entry : q.entries) {
    if (entry.stored == Queue::Stored::kMemoryOnly) {
      RCLCPP_ERROR(q.settings.logger, "ErrorCode: %d, outbox %s stops before the disk took a "
        "record, record lost: %s", q.settings.error_code, q.settings.directory.c_str(),
        NameOf(q.settings, entry.bytes).c_str());
    }
  }
}

size_t RecordOutbox::Pending() const
{
  std::lock_guard<std::mutex> lock(queue_->mutex);
  return queue_->entries.size();
}

size_t RecordOutbox::OnDisk() const
{
  std::lock_guard<std::mutex> lock(queue_->mutex);
  return static_cast<size_t>(std::count_if(queue_->entries.begin(), queue_->entries.end(),
    [](const Queue::Entry & entry) {return entry.stored == Queue::Stored::kOnDisk;}));
}

}  // namespace common_util
