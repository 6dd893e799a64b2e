#include "rclcpp/detail/message_pool.hpp"

#include <array>
#include <cstddef>
#include <mutex>
#include <new>
#include <vector>

namespace rclcpp
{
namespace detail
{
namespace
{

constexpr std::size_t kSmallestClass = 32;
constexpr std::size_t kClassCount = 7;  // 32, 64, ... 2048 bytes
constexpr std::size_t kKeptBytesPerClass = 128 * 1024;

// Blocks of one size, kept for reuse up to a fixed number.
class SizeClass
{
public:
  void Init(std::size_t bytes)
  {
    bytes_ = bytes;
    kept_limit_ = kKeptBytesPerClass / bytes;
    free_.reserve(kept_limit_);
  }

  void * Take()
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!free_.empty()) {
        void * block = free_.back();
        free_.pop_back();
        return block;
      }
    }
    return ::operator new(bytes_);
  }

  void Give(void * block) noexcept
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (free_.size() < kept_limit_) {
        free_.push_back(block);  // never reallocates: reserved to the limit
        return;
      }
    }
    ::operator delete(block);
  }

private:
  std::mutex mutex_;
  std::vector<void *> free_;
  std::size_t bytes_ = 0;
  std::size_t kept_limit_ = 0;
};

class Pool
{
public:
  Pool()
  {
    for (std::size_t i = 0; i < kClassCount; ++i) {
      classes_[i].Init(kSmallestClass << i);
    }
  }

  // Null for blocks larger than the largest class.
  SizeClass * ClassFor(std::size_t bytes)
  {
    std::size_t size = kSmallestClass;
    for (std::size_t i = 0; i < kClassCount; ++i, size <<= 1) {
      if (bytes <= size) {
        return &classes_[i];
      }
    }
    return nullptr;
  }

private:
  std::array<SizeClass, kClassCount> classes_;
};

// Never destroyed: messages may be freed by threads that outlive static destruction.
Pool & ThePool()
{
  static Pool * pool = new Pool();
  return *pool;
}

}  // namespace

void * AllocateMessageBlock(std::size_t bytes)
{
  if (SizeClass * size_class = ThePool().ClassFor(bytes)) {
    return size_class->Take();
  }
  return ::operator new(bytes);
}

void ReleaseMessageBlock(void * block, std::size_t bytes) noexcept
{
  if (SizeClass * size_class = ThePool().ClassFor(bytes)) {
    size_class->Give(block);
  } else {
    ::operator delete(block);
  }
}

}  // namespace detail
}  // namespace rclcpp
