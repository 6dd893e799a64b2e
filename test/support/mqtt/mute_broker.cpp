#include "support/mqtt/mute_broker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace velkaron_test {

namespace {

// Reads exactly `size` bytes; false once the peer or the broker closed the connection.
bool ReadAll(int fd, uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::recv(fd, data + done, size - done, 0);
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

MuteBroker::MuteBroker(Mode mode) : mode_(mode) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (listen_fd_ < 0 ||
      ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listen_fd_, 8) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return;
  }
  port_ = ntohs(address.sin_port);
  // A silent broker never accepts: the kernel's backlog completes the handshake.
  if (mode_ != Mode::kSilent) server_ = std::thread([this] { Serve(); });
}

MuteBroker::~MuteBroker() {
  stop_ = true;
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
  }
  if (server_.joinable()) server_.join();
  for (auto& talker : talkers_) talker.join();
  for (int fd : connections_) ::close(fd);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

int MuteBroker::Received(int type) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(std::count(received_types_.begin(), received_types_.end(), type));
}

void MuteBroker::Serve() {
  while (!stop_) {
    const int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_) {
      ::close(fd);
      return;
    }
    connections_.push_back(fd);
    talkers_.emplace_back([this, fd] { Talk(fd); });
  }
}

void MuteBroker::Talk(int fd) {
  while (true) {
    uint8_t header = 0;
    if (!ReadAll(fd, &header, 1)) return;
    // The remaining length: up to four bytes of seven bits each.
    size_t remaining = 0;
    for (int shift = 0; shift < 28; shift += 7) {
      uint8_t byte = 0;
      if (!ReadAll(fd, &byte, 1)) return;
      remaining |= static_cast<size_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) break;
    }
    std::vector<uint8_t> body(remaining);
    if (remaining > 0 && !ReadAll(fd, body.data(), remaining)) return;
    const int type = header >> 4;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      received_types_.push_back(type);
    }
    if (type == 1) {
      // CONNACK: no session present, success, no properties.
      const uint8_t connack[] = {0x20, 0x03, 0x00, 0x00, 0x00};
      if (::send(fd, connack, sizeof(connack), MSG_NOSIGNAL) != sizeof(connack)) return;
    }
    if (type == 8 && mode_ == Mode::kRefuseSubscriptions && body.size() >= 3) {
      // Packet id, then the properties (their length is one byte here), then the filters.
      size_t at = 2;
      at += 1 + body[at];
      std::vector<uint8_t> suback = {0x90, 0x00, body[0], body[1], 0x00};
      while (at + 2 <= body.size()) {
        at += 2 + ((static_cast<size_t>(body[at]) << 8) | body[at + 1]) + 1;
        suback.push_back(0x87);  // not authorized
      }
      suback[1] = static_cast<uint8_t>(suback.size() - 2);
      if (::send(fd, suback.data(), suback.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(suback.size())) {
        return;
      }
    }
  }
}

}  // namespace velkaron_test
