#include "rclcpp/detail/message_pool.hpp"

#include <algorithm>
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
// At most kCachedBlocks blocks and about kCachedBytes per class (at least two blocks).
constexpr std::size_t kCachedBlocks = 32;
constexpr std::size_t kCachedBytes = 4096;

constexpr std::size_t CacheLimit(std::size_t index)
{
  return std::max<std::size_t>(2, std::min(kCachedBlocks, kCachedBytes / (kSmallestClass << index)));
}

// Set once the thread's cache is gone: blocks freed later in the thread's exit go to the shared
// classes directly.
thread_local bool t_cache_gone = false;

class ThreadCache
{
public:
  ~ThreadCache()
  {
    t_cache_gone = true;
    for (std::size_t i = 0; i < kClassCount; ++i) {
      if (counts_[i] > 0) {
        classes_[i]->GiveSome(blocks_[i].data(), counts_[i]);
        counts_[i] = 0;
      }
    }
  }

  void * Take(SizeClass & size_class, std::size_t index)
  {
    classes_[index] = &size_class;
    std::size_t & count = counts_[index];
    if (count == 0) {
      count = size_class.TakeSome(blocks_[index].data(), CacheLimit(index) / 2);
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
    const std::size_t limit = CacheLimit(index);
    if (count == limit) {
      count -= limit / 2;
      size_class.GiveSome(blocks_[index].data() + count, limit / 2);
    }
    blocks_[index][count++] = block;
  }

private:
  std::array<std::array<void *, kCachedBlocks>, kClassCount> blocks_{};
  std::array<std::size_t, kClassCount> counts_{};
  std::array<SizeClass *, kClassCount> classes_{};
};

// Null once the thread's cache is gone.
ThreadCache * LocalCache()
{
  if (t_cache_gone) {
    return nullptr;
  }
  thread_local ThreadCache cache;
  return &cache;
}

}  // namespace

void * AllocateMessageBlock(std::size_t bytes)
{
  std::size_t index = 0;
  if (SizeClass * size_class = ThePool().ClassFor(bytes, index)) {
    if (ThreadCache * cache = LocalCache()) {
      return cache->Take(*size_class, index);
    }
    void * block = nullptr;
    return size_class->TakeSome(&block, 1) == 1 ? block : ::operator new(size_class->bytes());
  }
  return ::operator new(bytes);
}

void ReleaseMessageBlock(void * block, std::size_t bytes) noexcept
{
  std::size_t index = 0;
  if (SizeClass * size_class = ThePool().ClassFor(bytes, index)) {
    if (ThreadCache * cache = LocalCache()) {
      cache->Give(*size_class, index, block);
    } else {
      size_class->GiveSome(&block, 1);
    }
  } else {
    ::operator delete(block);
  }
}

}  // namespace detail
}  // namespace rclcpp
