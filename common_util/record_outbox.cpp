#include "common_util/record_outbox.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <vector>
#include <system_error>
#include <utility>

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

enum class FileKind { kRecord, kLeftover, kSetAside, kOther };

// What a file of the outbox directory is, and its record number: "<n>.rec" a record,
// "<n>.rec.<suffix>" or "<n>.refused.<suffix>" a replacement not finished (a kill, or a writer at
// work), "<n>.refused" a record set aside.
FileKind KindOf(const std::string & name, uint64_t * seq)
{
  *seq = 0;
  if (name.size() < kSeqDigits + 1) {
    return FileKind::kOther;
  }
  for (size_t i = 0; i < kSeqDigits; ++i) {
    if (name[i] < '0' || name[i] > '9') {
      return FileKind::kOther;
    }
    *seq = *seq * 10 + static_cast<uint64_t>(name[i] - '0');
  }
  const std::string rest = name.substr(kSeqDigits);
  if (rest == kSuffix) {
    return FileKind::kRecord;
  }
  if (rest == kSetAsideSuffix) {
    return FileKind::kSetAside;
  }
  for (const char * kept : {kSuffix, kSetAsideSuffix}) {
    const size_t size = std::strlen(kept);
    if (rest.size() > size + 1 && rest.compare(0, size, kept) == 0 && rest[size] == '.') {
      return FileKind::kLeftover;
    }
  }
  return FileKind::kOther;
}


SteadyClock::Duration Backoff(const RecordOutbox::Settings & settings, int failures)
{
  SteadyClock::Duration backoff = settings.first_backoff;
  for (int i = 1; i < failures && backoff < settings.max_backoff; ++i) {
    backoff *= 2;
  }
  return std::min(backoff, settings.max_backoff);
}

// A record the disk would not take, left in memory by an outbox that stopped or by a Store. Its
// file number is chosen when it is written, after a look at its directory: the number its outbox
// gave it while no file there has that number, else one past them all.
struct HeldRecord
{
  // The number its outbox or Store gave it (a call may still answer for it); 0 when its
  // directory could not be looked at.
  uint64_t seq;
  std::string bytes;
  std::string name;
  rclcpp::Logger logger;
  int error_code;
};

// What the process knows of each outbox directory: the next record number (so that an outbox
// and a Store on the same directory never take the same one), the numbers being written now (so
// that their temporary files are not taken for a kill's leftovers) and the outbox running there
// (told when a Store adds a record beside it), the record set aside there last, the records
// that left a queue but whose files the disk would not remove (not taken again in this run) and
// the records a stopped outbox held in memory only (the next outbox there sends them).
struct DirectoryBook
{
  uint64_t next = 1;
  uint64_t last_set_aside = 0;
  std::set<uint64_t> writing;
  std::set<uint64_t> gone;
  // Records handed over by a stopped outbox and written since: the number their outbox sent them
  // under, and the number of their file now.
  std::map<uint64_t, uint64_t> written_held;
  const void * outbox = nullptr;
  std::function<void()> stored;
  std::vector<HeldRecord> held;
};

// The books and their mutex are never destroyed: an outbox kept until the process ends (one
// held by a global) stops after every static of this file would have gone, and still hands its
// records over through them.
std::mutex & BooksMutex()
{
  static std::mutex * const mutex = new std::mutex;
  return *mutex;
}

std::map<std::string, DirectoryBook> & TableOfBooks()
{
  static auto * const books = new std::map<std::string, DirectoryBook>;
  return *books;
}

// The process ends before an outbox took the records memory held: nothing sends them now.
struct EndOfProcessReport
{
  ~EndOfProcessReport()
  {
    std::lock_guard<std::mutex> lock(BooksMutex());
    for (const auto & [directory, book] : TableOfBooks()) {
      for (const HeldRecord & record : book.held) {
        RCLCPP_ERROR(record.logger, "ErrorCode: %d, the process ends before outbox %s could "
          "write a record the disk would not take, record lost: %s", record.error_code,
          directory.c_str(), record.name.c_str());
      }
    }
  }
};

std::map<std::string, DirectoryBook> & Books()
{
  static EndOfProcessReport report;
  return TableOfBooks();
}

// Leaves the records a stopped outbox held in memory only to the next outbox on `directory`.
void HandOver(const std::string & directory, std::vector<HeldRecord> records)
{
  std::lock_guard<std::mutex> lock(BooksMutex());
  std::vector<HeldRecord> & held = Books()[directory].held;
  std::move(records.begin(), records.end(), std::back_inserter(held));
}

// A record handed over whose call the server answered after all: no outbox is to send it again,
// also when a Store has written it since (its file goes, or is left out of every later look).
void ForgetHandedOver(const std::string & directory, uint64_t seq)
{
  std::lock_guard<std::mutex> lock(BooksMutex());
  DirectoryBook & book = Books()[directory];
  book.held.erase(std::remove_if(book.held.begin(), book.held.end(),
    [seq](const HeldRecord & record) {return record.seq == seq;}), book.held.end());
  const auto written = book.written_held.find(seq);
  if (written != book.written_held.end()) {
    const std::string path = PathOf(directory, written->second);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      book.gone.insert(written->second);
    }
    book.written_held.erase(written);
  }
}

std::vector<HeldRecord> TakeHandedOver(const std::string & directory)
{
  std::lock_guard<std::mutex> lock(BooksMutex());
  return std::exchange(Books()[directory].held, {});
}

// A number at least `at_least` for a record about to be written.
uint64_t BeginWrite(const std::string & directory, uint64_t at_least)
{
  std::lock_guard<std::mutex> lock(BooksMutex());
  DirectoryBook & book = Books()[directory];
  book.next = std::max(book.next, at_least);
  book.writing.insert(book.next);
  return book.next++;
}

// The file number of a record memory held, about to be written in `directory`, where a look found
// the record files `found` and no number from `after_last` on; `taken` when an outbox queues a
// record under its number. Marked as being written.
uint64_t NumberOfHeld(const std::string & directory, uint64_t seq,
  const std::map<uint64_t, std::string> & found, uint64_t after_last, bool taken)
{
  if (seq != 0 && !taken && found.count(seq) == 0) {
    std::lock_guard<std::mutex> lock(BooksMutex());
    if (Books()[directory].writing.insert(seq).second) {
      return seq;
    }
  }
  return BeginWrite(directory, after_last);
}

void MarkWriting(const std::string & directory, uint64_t seq, bool writing)
{
  std::lock_guard<std::mutex> lock(BooksMutex());
  DirectoryBook & book = Books()[directory];
  if (writing) {
    book.writing.insert(seq);
  } else {
    book.writing.erase(seq);
  }
}

// Writes the records memory holds for `directory`, where a look found the record files `found`
// and no number from `after_last` on, never over one of them; those the disk still refuses stay
// with the directory.
void WriteHandedOver(const std::string & directory, const std::map<uint64_t, std::string> & found,
  uint64_t after_last)
{
  std::vector<HeldRecord> still_held;
  for (HeldRecord & record : TakeHandedOver(directory)) {
    const uint64_t seq = NumberOfHeld(directory, record.seq, found, after_last, false);
    std::string reason;
    const bool written = ReplaceFile(PathOf(directory, seq), record.bytes, &reason);
    MarkWriting(directory, seq, false);
    if (!written) {
      still_held.push_back(std::move(record));
    } else if (record.seq != 0) {
      std::lock_guard<std::mutex> lock(BooksMutex());
      Books()[directory].written_held[record.seq] = seq;
    }
  }
  if (!still_held.empty()) {
    HandOver(directory, std::move(still_held));
  }
}

// The outbox running on a directory; cleared only by the outbox that set it.
void SetRunningOutbox(const std::string & directory, const void * outbox,
  std::function<void()> stored)
{
  std::lock_guard<std::mutex> lock(BooksMutex());
  DirectoryBook & book = Books()[directory];
  if (stored) {
    book.outbox = outbox;
    book.stored = std::move(stored);
  } else if (book.outbox == outbox) {
    book.outbox = nullptr;
    book.stored = nullptr;
  }
}

// Notes `seq` as the record set aside last in `directory`, the one the bound of the records set
// aside keeps; before its file is there, so that no bound that sees the file keeps an older one.
void NoteSetAside(const std::string & directory, uint64_t seq)
{
  std::lock_guard<std::mutex> lock(BooksMutex());
  Books()[directory].last_set_aside = seq;
}

uint64_t LastSetAside(const std::string & directory)
{
  std::lock_guard<std::mutex> lock(BooksMutex());
  return Books()[directory].last_set_aside;
}

bool BeingWritten(const std::string & directory, uint64_t seq)
{
  std::lock_guard<std::mutex> lock(BooksMutex());
  return Books()[directory].writing.count(seq) != 0;
}

// Wakes the outbox running on `directory` to take a record written there, unless it is
// `writer`, which holds the record already.
void TellStored(const std::string & directory, const void * writer = nullptr)
{
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(BooksMutex());
    const DirectoryBook & book = Books()[directory];
    if (writer == nullptr || book.outbox != writer) {
      hook = book.stored;
    }
  }
  if (hook) {
    hook();
  }
}

// The records a directory holds, by number; removes what a kill left of a replacement (not a
// file this process is writing now). `after_last` is past every number in use there, set-aside
// records included.
std::map<uint64_t, std::string> RecordFiles(
  const std::string & directory, std::error_code & error, uint64_t * after_last)
{
  std::map<uint64_t, std::string> found;
  std::vector<std::pair<uint64_t, fs::path>> leftovers;
  *after_last = 1;
  for (fs::directory_iterator it(directory, error), end; !error && it != end;
    it.increment(error))
  {
    uint64_t seq = 0;
    const FileKind kind = KindOf(it->path().filename().string(), &seq);
    if (kind == FileKind::kOther) {
      continue;
    }
    *after_last = std::max(*after_last, seq + 1);
    if (kind == FileKind::kRecord) {
      found.emplace(seq, it->path().string());
    } else if (kind == FileKind::kLeftover) {
      leftovers.emplace_back(seq, it->path());
    }
  }
  std::lock_guard<std::mutex> lock(BooksMutex());
  DirectoryBook & book = Books()[directory];
  for (const auto & [seq, path] : leftovers) {
    if (book.writing.count(seq) == 0) {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  }
  // A record that left its queue stays out, and its file goes once the disk lets it.
  for (auto seq = book.gone.begin(); seq != book.gone.end(); ) {
    const auto file = found.find(*seq);
    bool removed = !error && file == found.end();
    if (file != found.end()) {
      removed = ::unlink(file->second.c_str()) == 0 || errno == ENOENT;
      found.erase(file);
    }
    seq = removed ? book.gone.erase(seq) : std::next(seq);
  }
  return found;
}

std::string NameOf(const RecordOutbox::Settings & settings, const std::string & bytes)
{
  const std::optional<std::string> name =
    settings.describe ? settings.describe(bytes) : std::nullopt;
  return name ? *name : std::string("unreadable record");
}

// Removes the file of a record that has left the queue: a file that stays brings its record back
// with the next process's load, so that is said; this process leaves it out of every later look.
void RemoveRecordFile(const RecordOutbox::Settings & settings, uint64_t seq)
{
  const std::string path = PathOf(settings.directory, seq);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    const std::string reason = std::error_code(errno, std::generic_category()).message();
    {
      std::lock_guard<std::mutex> lock(BooksMutex());
      Books()[settings.directory].gone.insert(seq);
    }
    RCLCPP_ERROR(settings.logger, "ErrorCode: %d, outbox file %s cannot be removed: %s, its "
      "record goes again after a restart", settings.error_code, path.c_str(), reason.c_str());
  }
}

// Gives the file of a record refused for good a name no load takes; where it is kept, or empty
// when it could not be kept (it is then removed).
std::string SetAsideFile(const RecordOutbox::Settings & settings, uint64_t seq)
{
  const std::string path = PathOf(settings.directory, seq);
  const std::string kept = RefusedPathOf(settings.directory, seq);
  NoteSetAside(settings.directory, seq);
  if (::rename(path.c_str(), kept.c_str()) == 0) {
    return kept;
  }
  RemoveRecordFile(settings, seq);
  return std::string();
}

// Keeps the records set aside in the directory within the outbox's bounds (counted apart from
// the queue): the oldest by number go, each with an error line that names it. The record set
// aside last (the newest there when it is gone, or at a load) always stays, even past the byte
// bound alone, also when the bound of a record set aside before it runs after it.
void BoundSetAside(const RecordOutbox::Settings & settings)
{
  // One at a time: two at once would each remove the other's record and keep none.
  // Never destroyed, as the books are.
  static std::mutex * const bound_mutex = new std::mutex;
  std::lock_guard<std::mutex> bound_lock(*bound_mutex);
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
      const uintmax_t bytes = it->file_size(size_error);
      files.push_back(File{seq, it->path(), size_error ? 0 : bytes});
      total += files.back().bytes;
    }
  }
  std::sort(files.begin(), files.end(), [](const File & a, const File & b) {return a.seq < b.seq;});
  uint64_t kept = LastSetAside(settings.directory);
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
    std::string bytes;
    std::string ignored;
    const std::string name =
      ReadWholeFile(file.path.string(), &bytes, &ignored) == ReadFileStatus::kRead ?
      NameOf(settings, bytes) : std::string("unreadable record");
    // Said before the file goes: a kill right after it loses the record, never its line.
    RCLCPP_ERROR(settings.logger, "ErrorCode: %d, outbox %s keeps %zu set-aside records and "
      "%zu bytes of them at most, oldest set-aside record removed: %s (%s)",
      settings.error_code, settings.directory.c_str(), settings.max_records,
      settings.max_bytes, name.c_str(), file.path.filename().c_str());
    if (::unlink(file.path.c_str()) != 0 && errno != ENOENT) {  // ENOENT: already gone
      // The disk refuses removals now: the next record set aside tries again.
      const std::string reason = std::error_code(errno, std::generic_category()).message();
      RCLCPP_ERROR(settings.logger, "ErrorCode: %d, set-aside record file %s cannot be removed: "
        "%s", settings.error_code, file.path.c_str(), reason.c_str());
      return;
    }
    --count;
    total -= file.bytes;
  }
}

// A record file whose bytes are no record the outbox can send (they no longer parse): no try
// will send it, so it is set aside for a person to look at, with a line that says so.
void SetAsideUnsendable(const RecordOutbox::Settings & settings, uint64_t seq)
{
  const std::string kept = SetAsideFile(settings, seq);
  RCLCPP_ERROR(settings.logger, "ErrorCode: %d, outbox file %s holds no record that can be sent, "
    "set aside as %s", settings.error_code, FileName(seq).c_str(),
    kept.empty() ? "nothing" : kept.c_str());
}

void LogTooLarge(const RecordOutbox::Settings & settings, const std::string & bytes,
  const std::string & kept)
{
  RCLCPP_ERROR(settings.logger, "ErrorCode: %d, outbox %s takes %zu bytes at most, a record of "
    "%zu bytes is set aside: %s, kept as %s", settings.error_code, settings.directory.c_str(),
    settings.max_bytes, bytes.size(), NameOf(settings, bytes).c_str(), kept.c_str());
}

}  // namespace

RecordOutbox::RecordOutbox(Settings settings)
: state_(std::make_shared<State>(std::move(settings)))
{
  Load();
  std::weak_ptr<State> weak = state_;
  SetRunningOutbox(state_->settings.directory, state_.get(), [weak] {
      if (const auto state = weak.lock()) {
        {
          std::lock_guard<std::mutex> lock(state->mutex);
          state->stored = true;
        }
        state->wake.notify_all();
      }
    });
  {
    // A Store between the load above and the registration just made told nobody: look again.
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stored = true;
  }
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
  CreateDirectories(settings.directory, error);
  uint64_t after_last = 1;
  const std::map<uint64_t, std::string> found =
    RecordFiles(settings.directory, error, &after_last);
  MarkWriting(settings.directory, BeginWrite(settings.directory, after_last), false);
  if (error) {
    RCLCPP_ERROR(settings.logger, "ErrorCode: %d, outbox %s cannot be read: %s, records are "
      "kept in memory only", settings.error_code, settings.directory.c_str(),
      error.message().c_str());
  }
  std::lock_guard<std::mutex> lock(state_->mutex);
  for (auto & [seq, path] : found) {
    std::string bytes;
    if (!ReadRecordUnlock(seq, path, &bytes)) {
      continue;
    }
    if (!settings.describe(bytes)) {
      SetAsideUnsendable(settings, seq);
      continue;
    }
    state_->bytes += bytes.size();
    state_->entries.push_back(Entry{seq, std::move(bytes), Stored::kOnDisk});
  }
  // What memory holds for the directory is older than any record added from now on.
  AdoptStoredUnlock();
  BoundSetAside(settings);  // what a run with larger bounds, or an older one, set aside
}

void RecordOutbox::AdoptStoredUnlock()
{
  State & s = *state_;
  const Settings & settings = s.settings;
  s.stored = false;
  std::vector<HeldRecord> handed = TakeHandedOver(settings.directory);
  std::error_code error;
  uint64_t after_last = 1;
  const std::map<uint64_t, std::string> found =
    RecordFiles(settings.directory, error, &after_last);
  // Written with the next turn, before anything is sent: the thread writes what is new first;
  // never under the number of a record there.
  for (HeldRecord & record : handed) {
    const bool taken = std::any_of(s.entries.begin(), s.entries.end(),
        [&record](const Entry & entry) {return entry.seq == record.seq;});
    const uint64_t seq =
      NumberOfHeld(settings.directory, record.seq, found, after_last, taken);
    MarkWriting(settings.directory, seq, false);
    s.bytes += record.bytes.size();
    InsertInOrderUnlock(Entry{seq, std::move(record.bytes), Stored::kNew});
  }
  for (const auto & [seq, path] : found) {
    const bool known = s.dropped_files.count(seq) != 0 ||
      std::any_of(s.entries.begin(), s.entries.end(),
        [seq = seq](const Entry & entry) {return entry.seq == seq;});
    std::string bytes;
    if (known || BeingWritten(settings.directory, seq) || !ReadRecordUnlock(seq, path, &bytes)) {
      continue;
    }
    if (!settings.describe(bytes)) {
      SetAsideUnsendable(settings, seq);
      BoundSetAside(settings);
      continue;
    }
    s.bytes += bytes.size();
    InsertInOrderUnlock(Entry{seq, std::move(bytes), Stored::kOnDisk});
  }
  // Records stored beside the outbox, or while none ran, keep to the record bound from here on;
  // one past the byte bound goes with the next add, after its first try.
  TrimUnlock(true);
}

bool RecordOutbox::ReadRecordUnlock(uint64_t seq, const std::string & path, std::string * bytes)
{
  const Settings & settings = state_->settings;
  std::string reason;
  const ReadFileStatus status = ReadWholeFile(path, bytes, &reason);
  if (status == ReadFileStatus::kRead) {
    state_->unreadable.erase(seq);
    return true;
  }
  // kMissing: it left between the look at the directory and the read.
  if (status != ReadFileStatus::kMissing && state_->unreadable.insert(seq).second) {
    RCLCPP_ERROR(settings.logger, "ErrorCode: %d, outbox file %s cannot be read: %s, left where "
      "it is and passed over", settings.error_code, path.c_str(), reason.c_str());
  }
  return false;
}

void RecordOutbox::InsertInOrderUnlock(Entry entry)
{
  State & s = *state_;
  // In number order among the records not sent yet: never before the one being sent.
  const auto sending = s.in_flight ?
    std::find_if(s.entries.begin(), s.entries.end(),
      [&s](const Entry & e) {return e.seq == s.in_flight_seq;}) : s.entries.end();
  const auto first = sending == s.entries.end() ? s.entries.begin() : std::next(sending);
  const auto place = std::find_if(first, s.entries.end(),
      [seq = entry.seq](const Entry & e) {return e.seq > seq;});
  s.entries.insert(place, std::move(entry));
}

bool RecordOutbox::Store(const std::string & directory, const std::string & bytes,
  std::string * reason)
{
  Settings settings;
  settings.directory = directory;
  return Store(settings, bytes, reason);
}

bool RecordOutbox::Store(const Settings & settings, const std::string & bytes,
  std::string * reason)
{
  const std::string & directory = settings.directory;
  std::error_code error;
  uint64_t after_last = 1;
  std::map<uint64_t, std::string> found = RecordFiles(directory, error, &after_last);
  if (error && CreateDirectories(directory, error)) {
    found = RecordFiles(directory, error, &after_last);  // made just now, or there after all
  }
  bool written = false;
  uint64_t seq = 0;
  if (error) {
    // Numbers are chosen past the files a folder holds: one that cannot be listed gives none.
    *reason = error.message();
  } else {
    // The records memory holds first, as they are older: the disk may take files again, and a kill
    // before the next outbox starts then loses none of them.
    WriteHandedOver(directory, found, after_last);
    seq = BeginWrite(directory, after_last);
    written = ReplaceFile(PathOf(directory, seq), bytes, reason);
    MarkWriting(directory, seq, false);
  }
  if (!written) {
    // As a record an outbox could not write: memory holds it for the next outbox there, and the
    // next Store the disk takes writes it.
    HandOver(directory, {HeldRecord{seq, bytes, NameOf(settings, bytes), settings.logger,
        settings.error_code}});
  }
  TellStored(directory);  // an outbox running there sends them in its turn
  return written;
}

bool RecordOutbox::Add(std::string bytes)
{
  const Settings & settings = state_->settings;
  if (bytes.size() > settings.max_bytes) {
    return SetAsideTooLarge(bytes);
  }
  uint64_t seq = 0;
  std::string copy;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->stopping) {
      return false;
    }
    // Numbered under the lock: the queue's order is the order of the numbers.
    seq = BeginWrite(settings.directory, 1);
    copy = bytes;
    state_->bytes += bytes.size();
    state_->entries.push_back(Entry{seq, std::move(bytes), Stored::kWriting});
  }
  // On the disk before this returns (the process may be killed right after), and before the
  // bound drops an older record for it: a kill or a full disk during the write leaves that one.
  std::string reason;
  const bool written = ReplaceFile(PathOf(settings.directory, seq), copy, &reason);
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    WrittenUnlock(seq, written, reason);
    TrimUnlock();
  }
  MarkWriting(settings.directory, seq, false);
  // An outbox started on the same directory meanwhile passed over the file being written: it
  // sends it in its turn (this one knows it already).
  TellStored(settings.directory, state_.get());
  // Records the disk could not take before go with it now.
  while (WriteNextUnwritten()) {
  }
  // The outbox stopped while this was written: what the disk refused is the next outbox's now.
  HandOverMemoryOnly();
  state_->wake.notify_all();
  return true;
}

void RecordOutbox::TrimUnlock(bool count_only)
{
  State & s = *state_;
  const Settings & settings = s.settings;
  bool set_aside = false;
  while (!s.entries.empty() && (s.entries.size() > settings.max_records ||
    (!count_only && s.bytes > settings.max_bytes)))
  {
    // A record past the byte bound by itself (kept beside the outbox, or under a larger bound
    // before a restart) goes alone instead of pushing out the records before it.
    auto entry = std::find_if(s.entries.begin(), s.entries.end(), [&settings](const Entry & e) {
          return e.stored == Stored::kOnDisk && e.bytes.size() > settings.max_bytes;
        });
    const bool alone_too_large = entry != s.entries.end();
    if (!alone_too_large) {
      entry = s.entries.begin();
    }
    s.bytes -= entry->bytes.size();
    const uint64_t seq = entry->seq;
    // A file being written is kept or removed as a dropped record's once its writer is done.
    const bool has_file = entry->stored == Stored::kOnDisk || entry->stored == Stored::kWriting;
    // Under the lock, so that no look at the directory takes the file for a new record.
    if (alone_too_large) {
      const std::string kept = SetAsideFile(settings, entry->seq);
      LogTooLarge(settings, entry->bytes, kept.empty() ? "nothing" : kept);
      set_aside = set_aside || !kept.empty();
    } else {
      // Said before the file goes: a kill right after it loses the record, never its line.
      RCLCPP_ERROR(settings.logger, "ErrorCode: %d, outbox %s is full (%zu records, %zu bytes at "
        "most), oldest record dropped: %s (%s)", settings.error_code, settings.directory.c_str(),
        settings.max_records, settings.max_bytes, NameOf(settings, entry->bytes).c_str(),
        FileName(entry->seq).c_str());
    }
    s.entries.erase(entry);
    if (!alone_too_large && has_file) {
      s.dropped_files.insert(seq);
    }
  }
  ReleaseDroppedFilesUnlock(*state_);
  if (set_aside) {
    BoundSetAside(settings);
  }
}

void RecordOutbox::ReleaseDroppedFilesUnlock(State & s)
{
  // The records handed over at the stop are on no disk, however the queue left looks.
  const bool all_on_disk = !s.handed_over && std::all_of(s.entries.begin(), s.entries.end(),
      [](const Entry & entry) {return entry.stored == Stored::kOnDisk;});
  if (s.dropped_files.empty() || !all_on_disk) {
    return;
  }
  for (const uint64_t seq : std::exchange(s.dropped_files, {})) {
    RemoveRecordFile(s.settings, seq);
  }
}

bool RecordOutbox::SetAsideTooLarge(const std::string & bytes)
{
  const Settings & settings = state_->settings;
  uint64_t seq = 0;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->stopping) {
      return false;
    }
    seq = BeginWrite(settings.directory, 1);
  }
  // Never queued, so it pushes out none of the records that fit; kept aside like a refused one.
  const std::string kept = RefusedPathOf(settings.directory, seq);
  std::string reason;
  NoteSetAside(settings.directory, seq);
  const bool written = ReplaceFile(kept, bytes, &reason);
  MarkWriting(settings.directory, seq, false);
  LogTooLarge(settings, bytes, written ? kept : "nothing (" + reason + ")");
  if (written) {
    BoundSetAside(settings);
  }
  return true;
}

void RecordOutbox::Stop()
{
  SetRunningOutbox(state_->settings.directory, state_.get(), nullptr);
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
    RewriteMemoryOnlyUnlock();
  }
  while (WriteNextUnwritten()) {
  }
  // What the disk still refuses goes to the next outbox on the directory, not with this one;
  // from here on an add under way leaves its record there too.
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->handed_over = true;
  }
  HandOverMemoryOnly();
}

void RecordOutbox::HandOverMemoryOnly()
{
  std::vector<HeldRecord> held;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    State & s = *state_;
    if (!s.handed_over) {
      return;
    }
    for (auto entry = s.entries.begin(); entry != s.entries.end(); ) {
      if (entry->stored != Stored::kMemoryOnly) {
        ++entry;
        continue;
      }
      s.bytes -= entry->bytes.size();
      std::string name = NameOf(s.settings, entry->bytes);
      held.push_back(HeldRecord{entry->seq, std::move(entry->bytes), std::move(name),
          s.settings.logger, s.settings.error_code});
      entry = s.entries.erase(entry);
    }
  }
  if (!held.empty()) {
    HandOver(state_->settings.directory, std::move(held));
    TellStored(state_->settings.directory);  // an outbox started meanwhile takes them now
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
    MarkWriting(state_->settings.directory, seq, true);
  }
  std::string reason;
  const bool written = ReplaceFile(PathOf(state_->settings.directory, seq), bytes, &reason);
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    WrittenUnlock(seq, written, reason);
  }
  MarkWriting(state_->settings.directory, seq, false);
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
  // Whether this turn tried the disk again for what only memory holds.
  bool disk_tried = false;
  for (;;) {
    if (s.stored) {
      AdoptStoredUnlock();
      continue;
    }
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
      // A turn tries the disk again, so that a kill before the next record loses nothing; once
      // per first back-off at most, so that a dead disk is not tried at every record sent.
      if (!disk_tried && settings.clock->Now() >= s.disk_retry_at && RewriteMemoryOnlyUnlock()) {
        disk_tried = true;
        continue;
      }
      disk_tried = false;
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
          return s.stopping || s.stored || unwritten() != s.entries.end() || !head_waits();
        });
    } else {
      s.wake.wait(lock);
    }
  }
}

bool RecordOutbox::RewriteMemoryOnlyUnlock()
{
  bool any = false;
  for (Entry & entry : state_->entries) {
    if (entry.stored == Stored::kMemoryOnly) {
      entry.stored = Stored::kNew;
      any = true;
    }
  }
  return any;
}

void RecordOutbox::WrittenUnlock(uint64_t seq, bool written, const std::string & reason)
{
  State & s = *state_;
  const Settings & settings = s.settings;
  const std::string path = PathOf(settings.directory, seq);
  const auto entry = std::find_if(s.entries.begin(), s.entries.end(),
      [seq](const Entry & e) {return e.seq == seq;});
  if (entry == s.entries.end()) {
    // Dropped while it was being written (its file goes as the other dropped ones), or accepted.
    if (!written || s.dropped_files.count(seq) == 0) {
      s.dropped_files.erase(seq);
      RemoveRecordFile(settings, seq);
    }
    ReleaseDroppedFilesUnlock(*state_);
    return;
  }
  if (written) {
    entry->stored = Stored::kOnDisk;
    // The disk takes files again: what it could not take before is written too.
    RewriteMemoryOnlyUnlock();
    ReleaseDroppedFilesUnlock(*state_);
    return;
  }
  entry->stored = Stored::kMemoryOnly;
  s.disk_retry_at = settings.clock->Now() + settings.first_backoff;
  RCLCPP_ERROR(settings.logger, "ErrorCode: %d, outbox file %s cannot be written: %s, record "
    "kept in memory only: %s", settings.error_code, path.c_str(), reason.c_str(),
    NameOf(settings, entry->bytes).c_str());
}

void RecordOutbox::Outcome(const std::shared_ptr<State> & state, uint64_t seq, Delivery delivery)
{
  const Settings & settings = state->settings;
  std::string refused;
  std::string kept;
  bool accepted_gone = false;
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
        // The file goes under the lock, so that no look at the directory takes it for a new one.
        const bool on_disk = entry->stored == Stored::kOnDisk;
        if (delivery == Delivery::kRefused) {
          refused = NameOf(settings, entry->bytes);
          kept = on_disk ? SetAsideFile(settings, seq) : std::string();
        } else if (on_disk) {
          RemoveRecordFile(settings, seq);
        }
        state->bytes -= entry->bytes.size();
        state->entries.erase(entry);
      } else {
        accepted_gone = delivery == Delivery::kAccepted;
        // Dropped while it was being sent, its file kept for a newer record: the server has it.
        if (accepted_gone && state->dropped_files.erase(seq) != 0) {
          RemoveRecordFile(settings, seq);
        }
      }
      ReleaseDroppedFilesUnlock(*state);
    } else {
      ++state->failures;
      state->retry_at = settings.clock->Now() + Backoff(settings, state->failures);
    }
  }
  state->wake.notify_all();
  if (!refused.empty()) {
    RCLCPP_ERROR(settings.logger, "ErrorCode: %d, the server refused a record for good, the next "
      "one goes: %s%s%s", settings.error_code, refused.c_str(), kept.empty() ? "" : ", kept as ",
      kept.c_str());
  }
  if (!kept.empty()) {
    BoundSetAside(settings);
  }
  if (accepted_gone) {
    // Handed over at the stop while it was being sent: the server has it, the next outbox is not
    // to send it again.
    ForgetHandedOver(settings.directory, seq);
    // Set aside past the byte bound while it was being sent: the server has it after all.
    const std::string aside = RefusedPathOf(settings.directory, seq);
    if (::unlink(aside.c_str()) == 0) {
      RCLCPP_INFO(settings.logger, "the server accepted a record set aside while it was being "
        "sent, %s removed", aside.c_str());
    } else if (errno != ENOENT) {  // ENOENT: it was dropped, not set aside
      const std::string reason = std::error_code(errno, std::generic_category()).message();
      RCLCPP_ERROR(settings.logger, "ErrorCode: %d, set-aside record file %s cannot be removed: "
        "%s, though the server accepted it", settings.error_code, aside.c_str(), reason.c_str());
    }
  }
}

}  // namespace common_util
