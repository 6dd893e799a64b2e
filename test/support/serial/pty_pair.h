// A pseudo-terminal pair standing in for a serial device: the code under test opens the
// device path, the test reads and writes the other end as the device would.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velkaron_test
{

class PtyPair
{
public:
  PtyPair()
  {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    device_ = ::ptsname(master_);
  }
  ~PtyPair()
  {
    CloseDevice();
    if (held_ >= 0) {
      ::close(held_);
    }
  }
  PtyPair(const PtyPair &) = delete;
  PtyPair & operator=(const PtyPair &) = delete;

  // Path of the end the code under test opens.
  const std::string & path() const {return device_;}

  // Sends bytes as the device would.
  bool Write(const std::vector<uint8_t> & bytes)
  {
    return ::write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  // Fills the line towards the device with `filler` until a write would block, as a device that
  // stops reading leaves it; returns the bytes written.
  size_t FillTowardsDevice(uint8_t filler = 'x')
  {
    const int fd = ::open(device_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      return 0;
    }
    const std::vector<uint8_t> chunk(256, filler);
    size_t total = 0;
    ssize_t written = 0;
    // The terminal layer moves bytes on behind the writer, into the device's read buffer, and so
    // makes room again; once that buffer is full, no room comes back until the device reads.
    pollfd writable{fd, POLLOUT, 0};
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      while ((written = ::write(fd, chunk.data(), chunk.size())) > 0) {
        total += static_cast<size_t>(written);
      }
      if (QueuedAtDevice() >= kDeviceReadBuffer && ::poll(&writable, 1, 0) <= 0) {
        break;
      }
      if (std::chrono::steady_clock::now() > give_up) {
        break;
      }
      ::poll(&writable, 1, 10);
    }
    ::close(fd);
    filled_ += total;
    return total;
  }

  // Of `written` bytes the code under test wrote into the line since its `opening`-th open,
  // those the device has not read yet (the filler counts as written too): what a driver's output
  // queue would hold on a real line. The port flushes the line when it closes and opens, so a new
  // opening counts anew: what the device holds then is of this opening, and the rest of
  // `written` it has read already. The first look comes right after a small first write, before
  // the terminal layer holds more than the device's buffer.
  int NotYetRead(uint64_t opening, uint64_t written)
  {
    std::lock_guard<std::mutex> lock(line_mutex_);
    if (opening != line_opening_) {
      if (line_opening_ != 0) {
        filled_ = 0;
        const uint64_t held = static_cast<uint64_t>(QueuedAtDevice());
        const uint64_t read_here = written > held ? written - held : 0;
        const uint64_t read = read_.load();
        line_base_ = read > read_here ? read - read_here : 0;
      }
      line_opening_ = opening;
    }
    const uint64_t sent = written + filled_;
    const uint64_t read = std::max(read_.load(), line_base_) - line_base_;
    return sent > read ? static_cast<int>(sent - read) : 0;
  }

  // Bytes the device has not read yet that its terminal layer already holds.
  int QueuedAtDevice() const
  {
    int queued = 0;
    return ::ioctl(master_, FIONREAD, &queued) == 0 ? queued : 0;
  }

  // The device goes away: the other end sees a hang-up and the path is gone. The terminal's
  // number stays taken until the pair goes, or a pseudo-terminal opened meanwhile by a test
  // running beside this one would get the same path and a reopen would reach that test's device.
  void CloseDevice()
  {
    if (master_ < 0) {
      return;
    }
    held_ = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ::close(master_);
    master_ = -1;
  }

  // The device reads at most `chunk` bytes at a time and pauses after each read, as a device at
  // the far end of a slow line takes them.
  void ReadAtPace(size_t chunk, std::chrono::microseconds pause)
  {
    read_chunk_ = std::max<size_t>(1, std::min(chunk, kReadChunk));
    read_pause_ = pause;
  }

  // Reads up to and including the next frame terminator FF FC FF FF; empty on time-out.
  std::vector<uint8_t> NextFrame(std::chrono::milliseconds timeout = std::chrono::seconds(5))
  {
    static const std::vector<uint8_t> kEnd = {0xFF, 0xFC, 0xFF, 0xFF};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      for (size_t end = 0; end + kEnd.size() <= pending_.size(); ++end) {
        if (std::equal(kEnd.begin(), kEnd.end(), pending_.begin() + end)) {
          std::vector<uint8_t> frame(pending_.begin(), pending_.begin() + end + kEnd.size());
          pending_.erase(pending_.begin(), pending_.begin() + end + kEnd.size());
          return frame;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        return {};
      }
      pollfd readable{master_, POLLIN, 0};
      if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
        continue;
      }
      uint8_t chunk[kReadChunk];
      const ssize_t got = ::read(master_, chunk, read_chunk_);
      if (got > 0) {
        pending_.insert(pending_.end(), chunk, chunk + got);
        read_ += static_cast<uint64_t>(got);
      }
      if (read_pause_.count() > 0) {
        std::this_thread::sleep_for(read_pause_);
      }
    }
  }

private:
  // What a terminal's read buffer holds in raw mode (the device end is raw): 4096 bytes, one kept
  // free.
  static constexpr int kDeviceReadBuffer = 4095;

  static constexpr size_t kReadChunk = 512;

  size_t read_chunk_ = kReadChunk;
  std::atomic<uint64_t> filled_{0};
  std::mutex line_mutex_;
  uint64_t line_opening_ = 0;
  uint64_t line_base_ = 0;
  std::atomic<uint64_t> read_{0};
  std::chrono::microseconds read_pause_{0};
  int master_ = -1;
  int held_ = -1;
  std::string device_;
  std::vector<uint8_t> pending_;
};

}  // namespace velkaron_test
