/*
 * Records the status changes of a tree in a file, either as JSON trace events or as compact binary
 * records. Both loggers pass the root node to StatusChangeLogger; their constructors open the file
 * and write its head, callback() adds to it, and the destructor completes it. A mutex guards the
 * file and the buffer, since an async action changes its status on a thread of its own.
 */
#include <sstream>

#include "behaviortree_cpp_v3/loggers/bt_file_logger.h"
#include "behaviortree_cpp_v3/loggers/bt_minitrace_logger.h"

namespace BT
{

namespace
{
std::string JsonEscaped(const std::string & text)
{
  std::string out;
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // The escape takes six characters and the closing null.
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}
}  // namespace

MinitraceLogger::MinitraceLogger(const BT::Tree & tree, const char * filename_json)
: StatusChangeLogger(tree.rootNode())
{
  // A halted node goes from RUNNING to IDLE; without these changes its span would have no end.
  enableTransitionToIdle(true);
  file_ = std::fopen(filename_json, "w");
  if (file_ == nullptr) {
    throw RuntimeError("MinitraceLogger: cannot open [", filename_json, "]");
  }
  std::fputs("{\"traceEvents\":[\n", file_);
}

MinitraceLogger::~MinitraceLogger()
{
  std::lock_guard<std::mutex> lock(mutex_);
  // Closes the array and the object opened in the constructor; until then the file is not complete
  // JSON, even after flush().
  std::fputs("\n]}\n", file_);
  std::fclose(file_);
}

void MinitraceLogger::callback(
  Duration timestamp, const TreeNode & node, NodeStatus prev_status, NodeStatus status)
{
  // A span begins when a node starts running and ends when it leaves RUNNING.
  const char * phase = nullptr;
  if (status == NodeStatus::RUNNING && prev_status != NodeStatus::RUNNING) {
    phase = "B";
  } else if (prev_status == NodeStatus::RUNNING && status != NodeStatus::RUNNING) {
    phase = "E";
  }
  // Changes that do not touch RUNNING, such as SUCCESS to IDLE, write nothing.
  if (phase == nullptr) {
    return;
  }
  const long long micros =
    std::chrono::duration_cast<std::chrono::microseconds>(timestamp).count();
  std::lock_guard<std::mutex> lock(mutex_);
  // The comma goes before each event but the first, so none is left hanging before the closing
  // bracket.
  std::fprintf(file_, "%s{\"name\":\"%s\",\"cat\":\"%s\",\"ph\":\"%s\",\"ts\":%lld,\"pid\":0,"
    "\"tid\":0}", first_event_ ? "" : ",\n", JsonEscaped(node.name()).c_str(),
    JsonEscaped(node.registrationName()).c_str(), phase, micros);
  first_event_ = false;
}

void MinitraceLogger::flush()
{
  std::lock_guard<std::mutex> lock(mutex_);
  std::fflush(file_);
}

FileLogger::FileLogger(const Tree & tree, const char * filename, uint16_t buffer_size)
: StatusChangeLogger(tree.rootNode()), file_(filename, std::ios::binary | std::ios::trunc),
  buffer_max_(buffer_size)
{
  if (!file_) {
    throw RuntimeError("FileLogger: cannot open [", filename, "]");
  }
  enableTransitionToIdle(true);
  std::ostringstream header;
  // A std::function rather than a plain lambda, because it calls itself for the children.
  std::function<void(const TreeNode *, uint16_t)> describe =
    [&](const TreeNode * node, uint16_t parent) {
      // One line per node with its UID, registration name, name and parent's UID. A parent comes
      // before its children, and the root has 0 as its parent.
      header << node->UID() << ' ' << node->registrationName() << ' ' << node->name() << ' '
             << parent << '\n';
      if (auto * control = dynamic_cast<const ControlNode *>(node)) {
        for (const auto * child : control->children()) {
          describe(child, node->UID());
        }
      } else if (auto * decorator = dynamic_cast<const DecoratorNode *>(node)) {
        describe(decorator->child(), node->UID());
      }
    };
  if (tree.rootNode() != nullptr) {
    describe(tree.rootNode(), 0);
  }
  const std::string text = header.str();
  // The length of the text goes first, low byte first whatever the machine's byte order, so a
  // reader knows where the records begin. A text of 300 bytes gives 44, 1, 0, 0.
  const uint32_t size = static_cast<uint32_t>(text.size());
  const uint8_t length[4] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
    static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
  file_.write(reinterpret_cast<const char *>(length), sizeof(length));
  file_.write(text.data(), static_cast<std::streamsize>(text.size()));
}

FileLogger::~FileLogger()
{
  // Writes out the records that did not fill the buffer.
  flush();
}

// Appends one record of 12 bytes: 4 for seconds, 4 for the microseconds left over, 2 for the UID
// and 1 for each status, numbers low byte first. A timestamp of 2500000 microseconds becomes 2 and
// 500000.
void FileLogger::callback(
  Duration timestamp, const TreeNode & node, NodeStatus prev_status, NodeStatus status)
{
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timestamp).count();
  const uint32_t seconds = static_cast<uint32_t>(micros / 1000000);
  const uint32_t usec = static_cast<uint32_t>(micros % 1000000);
  const uint16_t uid = node.UID();
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 0; i < 4; i++) {
    buffer_.push_back(static_cast<uint8_t>(seconds >> (8 * i)));
  }
  for (int i = 0; i < 4; i++) {
    buffer_.push_back(static_cast<uint8_t>(usec >> (8 * i)));
  }
  buffer_.push_back(static_cast<uint8_t>(uid));
  buffer_.push_back(static_cast<uint8_t>(uid >> 8));
  buffer_.push_back(static_cast<uint8_t>(prev_status));
  buffer_.push_back(static_cast<uint8_t>(status));
  // `buffer_max_` counts records, not bytes: 100 writes the file at 1200 bytes, and 0 writes each
  // record at once.
  if (buffer_.size() >= buffer_max_ * 12) {
    file_.write(reinterpret_cast<const char *>(buffer_.data()),
      static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
  }
}

void FileLogger::flush()
{
  std::lock_guard<std::mutex> lock(mutex_);
  file_.write(reinterpret_cast<const char *>(buffer_.data()),
    static_cast<std::streamsize>(buffer_.size()));
  buffer_.clear();
  file_.flush();
}

}  // namespace BT
