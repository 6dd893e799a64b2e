#ifndef ROBOT_SERIAL_PORT_H
#define ROBOT_SERIAL_PORT_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <rclcpp/logger.hpp>

namespace robot
{

// Line settings of the status screen's serial port.
struct SerialSettings
{
  std::string device;
  int baud = 9600;
  int data_bits = 8;
  int stop_bits = 1;
};

// The serial link to the status screen: raw 8N1-style settings, a receive thread that buffers
// what the screen sends, and frame writes framed by the RTS and DTR modem lines.
class SerialPort
{
public:
  enum class WriteResult
  {
    kWritten,
    // The line did not take the frame, or did not send it, by the write deadline.
    kStalled,
    // The port is closed (a hang-up closes it) or the system refused the write.
    kFailed,
  };

  // Bytes the screen sent and nobody read are kept up to this many; older ones are dropped.
  static constexpr size_t kReceiveLimit = 4096;

  explicit SerialPort(rclcpp::Logger logger);
  // Stops the receive thread and closes the port.
  ~SerialPort();
  SerialPort(const SerialPort &) = delete;
  SerialPort & operator=(const SerialPort &) = delete;

  // Configures and opens the device and starts the receive thread; false on any failure (rate,
  // character size or stop bits not supported, device missing, settings refused, discard
  // failed), with the port left closed. Modem lines that cannot be set (a pseudo-terminal has
  // none) are ignored. A closed port may be opened again.
  bool Open(const SerialSettings & settings);
  bool IsOpen() const;
  // Stops the receive thread and closes the port, discarding output the line has not sent.
  void Close();
  // Writes one whole frame between lowered and raised modem lines; the frame must be written and
  // sent (drained) within write_deadline before the lines go up again.
  WriteResult WriteFrame(const uint8_t * bytes, size_t length);

  // Bytes received and not read, oldest first.
  std::vector<uint8_t> Received() const;

  // Quiet time around each frame write.
  std::chrono::milliseconds line_settle_time{10};
  // How long one frame may take to be written and sent.
  std::atomic<std::chrono::milliseconds> write_deadline{std::chrono::milliseconds(2000)};
  // How many written bytes the line has not sent yet (the driver's output queue); -1 when it
  // cannot tell. A pseudo-terminal always answers 0, so a test that stands in a device reading at
  // its own pace answers for it. Set before Open.
  std::function<int(int fd)> queued_bytes = OutputQueue;

  static int OutputQueue(int fd);

  // How often the port was opened, and the bytes written into the line since the last time.
  uint64_t Openings() const {return openings_.load();}
  uint64_t BytesWritten() const {return bytes_written_.load();}

private:
  void ReceiveLoop();
  void AppendUnlock(const uint8_t * bytes, size_t length);
  void CloseUnlock();
  void SetModemLinesUnlock(bool raised);
  WriteResult WriteAllUnlock(
    const uint8_t * bytes, size_t length, std::chrono::steady_clock::time_point deadline);
  WriteResult DrainUnlock(std::chrono::steady_clock::time_point deadline);

  rclcpp::Logger logger_;
  // Guards fd_ across every use, so a closed descriptor number is never written to after
  // the system handed it to another file.
  mutable std::mutex fd_mutex_;
  int fd_ = -1;
  int wake_fd_ = -1;
  // For how long the bytes still queued take to go out.
  int baud_ = 9600;

  mutable std::mutex buffer_mutex_;
  std::vector<uint8_t> ring_;
  size_t head_ = 0;
  size_t count_ = 0;

  std::atomic<uint64_t> openings_{0};
  std::atomic<uint64_t> bytes_written_{0};
  std::atomic<bool> running_{false};
  std::thread receive_thread_;
};

}  // namespace robot

#endif  // ROBOT_SERIAL_PORT_H
