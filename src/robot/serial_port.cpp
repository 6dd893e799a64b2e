#include "robot/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include <rclcpp/logging.hpp>

namespace robot
{

namespace
{
constexpr size_t kInitialCapacity = 16;
constexpr size_t kReadChunk = 1024;
constexpr int kMaxEvents = 64;

const std::map<int, speed_t> kBaudRates = {
  {2400, B2400}, {4800, B4800}, {9600, B9600}, {19200, B19200}, {38400, B38400},
  {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800},
  {500000, B500000}, {576000, B576000}, {921600, B921600}, {1000000, B1000000},
  {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000},
  {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000}};

const std::map<int, tcflag_t> kCharacterSizes = {{5, CS5}, {6, CS6}, {7, CS7}, {8, CS8}};

bool MakeSettings(const SerialSettings & settings, termios & tio)
{
  std::memset(&tio, 0, sizeof(tio));
  const auto rate = kBaudRates.find(settings.baud);
  const auto size = kCharacterSizes.find(settings.data_bits);
  if (rate == kBaudRates.end() || size == kCharacterSizes.end() ||
    (settings.stop_bits != 1 && settings.stop_bits != 2))
  {
    return false;
  }
  cfsetispeed(&tio, rate->second);
  cfsetospeed(&tio, rate->second);
  tio.c_cflag |= size->second | CREAD | CLOCAL;
  if (settings.stop_bits == 2) {
    tio.c_cflag |= CSTOPB;
  }
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 1;
  return true;
}
}  // namespace

SerialPort::SerialPort(rclcpp::Logger logger)
: logger_(std::move(logger))
{
}

SerialPort::~SerialPort()
{
  Close();
}

void SerialPort::Close()
{
  running_ = false;
  if (wake_fd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof(one));
  }
  if (receive_thread_.joinable()) {
    receive_thread_.join();
  }
  std::lock_guard<std::mutex> lock(fd_mutex_);
  CloseUnlock();
  if (wake_fd_ >= 0) {
    ::close(wake_fd_);
    wake_fd_ = -1;
  }
}

bool SerialPort::Open(const SerialSettings & settings)
{
  termios tio{};
  if (!MakeSettings(settings, tio) || receive_thread_.joinable()) {
    return false;
  }
  std::lock_guard<std::mutex> lock(fd_mutex_);
  fd_ = ::open(settings.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    return false;
  }
  if (tcsetattr(fd_, TCSANOW, &tio) != 0) {
    CloseUnlock();
    return false;
  }
  baud_ = settings.baud;
  std::this_thread::sleep_for(line_settle_time);
  SetModemLinesUnlock(true);
  if (tcflush(fd_, TCIOFLUSH) != 0) {
    CloseUnlock();
    return false;
  }
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) {
    CloseUnlock();
    return false;
  }
  bytes_written_ = 0;
  ++openings_;
  running_ = true;
  receive_thread_ = std::thread([this] {ReceiveLoop();});
  return true;
}

bool SerialPort::IsOpen() const
{
  std::lock_guard<std::mutex> lock(fd_mutex_);
  return fd_ >= 0;
}

SerialPort::WriteResult SerialPort::WriteFrame(const uint8_t * bytes, size_t length)
{
  std::lock_guard<std::mutex> lock(fd_mutex_);
  if (fd_ < 0) {
    return WriteResult::kFailed;
  }
  SetModemLinesUnlock(false);
  std::this_thread::sleep_for(line_settle_time);
  const auto deadline = std::chrono::steady_clock::now() + write_deadline.load();
  WriteResult result = WriteAllUnlock(bytes, length, deadline);
  if (result == WriteResult::kWritten) {
    // The lines go up only once the last byte has left the port.
    result = DrainUnlock(deadline);
  }
  std::this_thread::sleep_for(line_settle_time);
  SetModemLinesUnlock(true);
  return result;
}

SerialPort::WriteResult SerialPort::WriteAllUnlock(
  const uint8_t * bytes, size_t length, std::chrono::steady_clock::time_point deadline)
{
  size_t done = 0;
  while (done < length) {
    const ssize_t written = ::write(fd_, bytes + done, length - done);
    if (written > 0) {
      done += static_cast<size_t>(written);
      bytes_written_ += static_cast<uint64_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      return WriteResult::kFailed;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return WriteResult::kStalled;
    }
    pollfd writable{fd_, POLLOUT, 0};
    const int ready = ::poll(&writable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) {
      return WriteResult::kFailed;
    }
    if (ready > 0 && (writable.revents & (POLLERR | POLLHUP | POLLNVAL))) {
      return WriteResult::kFailed;
    }
  }
  return WriteResult::kWritten;
}

int SerialPort::OutputQueue(int fd)
{
  int queued = 0;
  return ::ioctl(fd, TIOCOUTQ, &queued) == 0 ? queued : -1;
}

SerialPort::WriteResult SerialPort::DrainUnlock(std::chrono::steady_clock::time_point deadline)
{
  for (;;) {
    const int queued = queued_bytes(fd_);
    if (queued < 0) {
      return WriteResult::kFailed;
    }
    if (queued <= 0) {
      return WriteResult::kWritten;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return WriteResult::kStalled;
    }
    // Ten bits a byte at the line's rate: look again once they could have gone, and at least
    // every few milliseconds, since the far end may take them sooner than the rate says.
    const std::chrono::steady_clock::duration sending = std::clamp<std::chrono::microseconds>(
      std::chrono::microseconds(int64_t{queued} * 10 * 1000000 / std::max(baud_, 1)),
      std::chrono::milliseconds(1), std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::min(sending, deadline - now));
  }
}

std::vector<uint8_t> SerialPort::Received() const
{
  std::lock_guard<std::mutex> lock(buffer_mutex_);
  std::vector<uint8_t> bytes;
  bytes.reserve(count_);
  for (size_t i = 0; i < count_; ++i) {
    bytes.push_back(ring_[(head_ + i) % ring_.size()]);
  }
  return bytes;
}

void SerialPort::ReceiveLoop()
{
  int port_fd = -1;
  {
    std::lock_guard<std::mutex> lock(fd_mutex_);
    port_fd = fd_;
  }
  const int epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event port_event{};
  port_event.events = EPOLLIN | EPOLLET;
  port_event.data.fd = port_fd;
  epoll_event wake_event{};
  wake_event.events = EPOLLIN;
  wake_event.data.fd = wake_fd_;
  if (epoll_fd < 0 || ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, port_fd, &port_event) != 0 ||
    ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, wake_fd_, &wake_event) != 0)
  {
    // Without a way to wait for input the port is of no use; writes then fail and the
    // screen service stops, but the process goes on.
    RCLCPP_ERROR(logger_, "ErrorCode: %d, screen port receive setup failed: %s", 101500014,
      std::strerror(errno));
    if (epoll_fd >= 0) {
      ::close(epoll_fd);
    }
    std::lock_guard<std::mutex> lock(fd_mutex_);
    CloseUnlock();
    return;
  }
  epoll_event events[kMaxEvents];
  bool port_open = true;
  while (running_ && port_open) {
    const int ready = ::epoll_wait(epoll_fd, events, kMaxEvents, -1);
    if (ready < 0 && errno != EINTR) {
      break;
    }
    for (int i = 0; i < ready && port_open; ++i) {
      if (events[i].data.fd != port_fd) {
        continue;
      }
      if ((events[i].events & (EPOLLERR | EPOLLHUP)) || !(events[i].events & EPOLLIN)) {
        std::fputs("epoll error\n", stderr);
        std::lock_guard<std::mutex> lock(fd_mutex_);
        CloseUnlock();
        port_open = false;
        break;
      }
      // Edge-triggered: read until the line is drained, or later bytes would wait for the next
      // edge.
      uint8_t chunk[kReadChunk];
      ssize_t got = 0;
      while ((got = ::read(port_fd, chunk, sizeof(chunk))) > 0) {
        std::lock_guard<std::mutex> lock(buffer_mutex_);
        AppendUnlock(chunk, static_cast<size_t>(got));
      }
    }
  }
  ::close(epoll_fd);
  std::puts("exit receive thread");
}

void SerialPort::AppendUnlock(const uint8_t * bytes, size_t length)
{
  for (size_t i = 0; i < length; ++i) {
    if (count_ == ring_.size() && ring_.size() < kReceiveLimit) {
      std::vector<uint8_t> grown(std::max(kInitialCapacity, ring_.size() * 2));
      for (size_t k = 0; k < count_; ++k) {
        grown[k] = ring_[(head_ + k) % ring_.size()];
      }
      ring_.swap(grown);
      head_ = 0;
    }
    if (count_ == ring_.size()) {
      // Full at the limit: the oldest byte makes room.
      ring_[head_] = bytes[i];
      head_ = (head_ + 1) % ring_.size();
      continue;
    }
    ring_[(head_ + count_) % ring_.size()] = bytes[i];
    ++count_;
  }
}

void SerialPort::CloseUnlock()
{
  if (fd_ >= 0) {
    // What the line has not sent is dropped, so the close does not wait for it.
    tcflush(fd_, TCOFLUSH);
    ::close(fd_);
    fd_ = -1;
  }
}

void SerialPort::SetModemLinesUnlock(bool raised)
{
  // Fails on a line without modem control (a pseudo-terminal); the frame goes out regardless.
  for (const int line : {TIOCM_RTS, TIOCM_DTR}) {
    [[maybe_unused]] const int result = ::ioctl(fd_, raised ? TIOCMBIS : TIOCMBIC, &line);
  }
}

}  // namespace robot
