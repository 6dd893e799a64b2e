// The record outbox's folder, as an earlier run, a kill, a foreign writer or a damaged disk may
// have left it. Input (FuzzedDataProvider): up to eight files, each a name (a number in 20 digits
// or 20 digits given as they are, with a record, set-aside or leftover suffix, or any plain name)
// and a content; then up to four records to add. The outbox loads the folder, the records are
// added while no client sends, then a client that accepts everything attaches. What reaches it is
// every record file left under a number the outbox gives, in number order, then the records added
// in their order, each once; a file under any other name never goes; and nothing goes again after
// a restart.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common_util/fixed_paths.h"
#include "common_util/record_outbox.h"
#include "fuzz_support.h"

namespace
{

using common_util::RecordOutbox;

constexpr int kMostFiles = 8;
constexpr int kMostRecords = 4;
const char * const kSuffixes[] = {".rec", ".refused", ".rec.replacing~", ".refused.x", ".other"};

bool Prepare()
{
  velkaron_fuzz::PrepareProcess();
  return true;
}

// The number a name of 20 digits holds, when the outbox could have given it.
std::optional<uint64_t> OwnNumber(const std::string & digits)
{
  uint64_t number = 0;
  for (const char digit : digits) {
    if (digit < '0' || digit > '9') {
      return std::nullopt;
    }
    const auto value = static_cast<uint64_t>(digit - '0');
    if (number > (UINT64_MAX - value) / 10) {
      return std::nullopt;
    }
    number = number * 10 + value;
  }
  if (number == 0 || number > RecordOutbox::kLastNumber) {
    return std::nullopt;
  }
  return number;
}

struct Receiver
{
  std::mutex mutex;
  std::vector<std::string> received;

  RecordOutbox::Send Accepting()
  {
    return [this](const std::string & bytes, RecordOutbox::Done done) {
             {
               std::lock_guard<std::mutex> lock(mutex);
               received.push_back(bytes);
             }
             done(RecordOutbox::Delivery::kAccepted);
           };
  }
};

RecordOutbox::Settings Settings(const std::string & directory)
{
  RecordOutbox::Settings settings;
  settings.directory = directory;
  settings.max_bytes = 1u << 20;  // far past what an input holds: nothing is dropped
  settings.describe = [](const std::string & bytes) -> std::optional<std::string> {
      return bytes.empty() ? std::nullopt : std::optional<std::string>(bytes.substr(0, 16));
    };
  return settings;
}

void SendAll(RecordOutbox & outbox)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (outbox.Pending() > 0) {
    velkaron_fuzz::Check(std::chrono::steady_clock::now() < deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
  static const bool prepared = Prepare();
  (void)prepared;
  static int run = 0;
  const std::string directory = velkaron_fuzz::Root() + "/outbox" + std::to_string(run++ % 2);
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
  std::filesystem::create_directories(directory, ignored);

  FuzzedDataProvider input(data, size);
  // Every content is told apart by its file: what reaches the client names where it came from.
  std::map<std::string, std::string> files;
  std::map<uint64_t, std::string> own_records;
  const int file_count = input.ConsumeIntegralInRange<int>(0, kMostFiles);
  for (int i = 0; i < file_count; ++i) {
    std::string name;
    const int form = input.ConsumeIntegralInRange<int>(0, 2);
    if (form == 0) {
      char digits[32];
      std::snprintf(digits, sizeof(digits), "%020" PRIu64, input.ConsumeIntegral<uint64_t>());
      name = digits;
    } else if (form == 1) {
      name = std::string(20, '0');
      for (char & digit : name) {
        digit = static_cast<char>('0' + input.ConsumeIntegralInRange<int>(0, 9));
      }
    } else {
      name = input.ConsumeRandomLengthString(24);
      if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
      {
        continue;
      }
    }
    if (form != 2) {
      name += kSuffixes[input.ConsumeIntegralInRange<size_t>(0, std::size(kSuffixes) - 1)];
    }
    files[name] = "left " + name + ": " + input.ConsumeRandomLengthString(64);
  }
  std::vector<std::string> added;
  const int record_count = input.ConsumeIntegralInRange<int>(0, kMostRecords);
  for (int i = 0; i < record_count; ++i) {
    added.push_back("added " + std::to_string(i) + ": " + input.ConsumeRandomLengthString(64));
  }
  for (const auto & [name, content] : files) {
    velkaron_fuzz::Check(velkaron_fuzz::WriteFile(directory + "/" + name, content));
    if (name.size() == 24 && name.compare(20, 4, ".rec") == 0) {
      if (const std::optional<uint64_t> number = OwnNumber(name.substr(0, 20))) {
        own_records[*number] = content;
      }
    }
  }

  Receiver receiver;
  {
    RecordOutbox outbox(Settings(directory));  // the start of the process
    for (const std::string & record : added) {
      velkaron_fuzz::Check(outbox.Add(record));
    }
    outbox.Attach(receiver.Accepting());  // the task center activates
    SendAll(outbox);
  }
  std::vector<std::string> expected;
  for (const auto & [number, content] : own_records) {
    expected.push_back(content);
  }
  expected.insert(expected.end(), added.begin(), added.end());
  velkaron_fuzz::Check(receiver.received == expected);

  Receiver again;
  {
    RecordOutbox outbox(Settings(directory));  // the next start
    outbox.Attach(again.Accepting());
    SendAll(outbox);
  }
  velkaron_fuzz::Check(again.received.empty());
  return 0;
}
