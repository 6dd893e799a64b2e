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

  std::size_t bytes() const {return bytes_;}

  // Moves up to `count` kept blocks to `out`; how many it moved.
  std::size_t TakeSome(void ** out, std::size_t count)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t moved = 0;
    while (moved < count && !free_.empty()) {
      out[moved++] = free_.back();
      free_.pop_back();
    }
    return moved;
  }

  // Keeps the blocks up to the bound and frees the rest.
  void GiveSome(void * const * blocks, std::size_t count) noexcept
  {
    std::size_t kept = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      while (kept < count && free_.size() < kept_limit_) {
        free_.push_back(blocks[kept++]);  // never reallocates: reserved to the limit
      }
    }
    for (std::size_t i = kept; i < count; ++i) {
      ::operator delete(blocks[i]);
    }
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

  // Null for blocks larger than the largest class; `index` is the class's number.
  SizeClass * ClassFor(std::size_t bytes, std::size_t & index)
  {
    std::size_t size = kSmallestClass;
    for (std::size_t i = 0; i < kClassCount; ++i, size <<= 1) {
      if (bytes <= size) {
        index = i;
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

namespace
{

// Each thread keeps a few blocks of each class of its own and trades them with the shared
// classes half a cache at a time, so that the thread publishing and the thread freeing messages
// do not meet at a lock for every message.
constexpr std::size_t kCachedBlocks = 32;

class ThreadCache
{
public:
  ~ThreadCache()
  {
    for (std::size_t i = 0; i < kClassCount; ++i) {
      if (counts_[i] > 0) {
        classes_[i]->GiveSome(blocks_[i].data(), counts_[i]);
      }
    }
  }

  void * Take(SizeClass & size_class, std::size_t index)
  {
    classes_[index] = &size_class;
    std::size_t & count = counts_[index];
    if (count == 0) {
      count = size_class.TakeSome(blocks_[index].data(), kCachedBlocks / 2);
      if (count == 0) {
        return ::operator new(size_class.bytes());
      }
    }
    return blocks_[index][--count];
  }

  void Give(SizeClass & size_class, std::size_t index, void * block) noexcept
  {
    classes_[index] = &size_class;
    std::size_t & count = counts_[index];
    if (count == kCachedBlocks) {
      count -= kCachedBlocks / 2;
      size_class.GiveSome(blocks_[index].data() + count, kCachedBlocks / 2);
    }
    blocks_[index][count++] = block;
  }

private:
  std::array<std::array<void *, kCachedBlocks>, kClassCount> blocks_{};
  std::array<std::size_t, kClassCount> counts_{};
  std::array<SizeClass *, kClassCount> classes_{};
};

ThreadCache & LocalCache()
{
  thread_local ThreadCache cache;
  return cache;
}

}  // namespace

void * AllocateMessageBlock(std::size_t bytes)
{
  std::size_t index = 0;
  if (SizeClass * size_class = ThePool().ClassFor(bytes, index)) {
    return LocalCache().Take(*size_class, index);
  }
  return ::operator new(bytes);
}

void ReleaseMessageBlock(void * block, std::size_t bytes) noexcept
{
  std::size_t index = 0;
  if (SizeClass * size_class = ThePool().ClassFor(bytes, index)) {
    LocalCache().Give(*size_class, index, block);
  } else {
    ::operator delete(block);
  }
}

}  // namespace detail
}  // namespace rclcpp
