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

// Blocks of one size, or messages of one type, kept for reuse up to a fixed number; `discard`
// frees those beyond it.
class PoolShelf
{
public:
  void Init(std::size_t kept_limit, void (*discard)(void *) noexcept)
  {
    kept_limit_ = kept_limit;
    discard_ = discard;
    free_.reserve(kept_limit_);
  }

  // Moves up to `count` kept items to `out`; how many it moved.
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

  // Keeps the items up to the bound and discards the rest.
  void GiveSome(void * const * items, std::size_t count) noexcept
  {
    std::size_t kept = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      while (kept < count && free_.size() < kept_limit_) {
        free_.push_back(items[kept++]);  // never reallocates: reserved to the limit
      }
    }
    for (std::size_t i = kept; i < count; ++i) {
      discard_(items[i]);
    }
  }

private:
  std::mutex mutex_;
  std::vector<void *> free_;
  std::size_t kept_limit_ = 0;
  void (*discard_)(void *) noexcept = nullptr;
};

namespace
{

constexpr std::size_t kSmallestClass = 32;
constexpr std::size_t kClassCount = 7;  // 32, 64, ... 2048 bytes
constexpr std::size_t kKeptBytesPerClass = 128 * 1024;

void DeleteBlock(void * block) noexcept {::operator delete(block);}

// Blocks of one size.
class SizeClass : public PoolShelf
{
public:
  void Init(std::size_t bytes)
  {
    bytes_ = bytes;
    PoolShelf::Init(kKeptBytesPerClass / bytes, DeleteBlock);
  }

  std::size_t bytes() const {return bytes_;}

private:
  std::size_t bytes_ = 0;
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

// A thread's own few items of one shelf, traded with the shelf half of `limit` at a time.
template<std::size_t kCapacity>
class CachedItems
{
public:
  // Null when neither this cache nor the shelf has one.
  void * Take(PoolShelf & shelf, std::size_t limit)
  {
    if (count_ == 0) {
      count_ = shelf.TakeSome(items_.data(), limit / 2);
      if (count_ == 0) {
        return nullptr;
      }
    }
    return items_[--count_];
  }

  void Give(PoolShelf & shelf, std::size_t limit, void * item) noexcept
  {
    if (count_ == limit) {
      count_ -= limit / 2;
      shelf.GiveSome(items_.data() + count_, limit / 2);
    }
    items_[count_++] = item;
  }

  void GiveAll(PoolShelf & shelf) noexcept
  {
    shelf.GiveSome(items_.data(), count_);
    count_ = 0;
  }

private:
  std::array<void *, kCapacity> items_{};
  std::size_t count_ = 0;
};

class ThreadCache
{
public:
  ~ThreadCache()
  {
    t_cache_gone = true;
    for (std::size_t i = 0; i < kClassCount; ++i) {
      if (classes_[i] != nullptr) {
        blocks_[i].GiveAll(*classes_[i]);
      }
    }
  }

  void * Take(SizeClass & size_class, std::size_t index)
  {
    classes_[index] = &size_class;
    void * block = blocks_[index].Take(size_class, CacheLimit(index));
    return block != nullptr ? block : ::operator new(size_class.bytes());
  }

  void Give(SizeClass & size_class, std::size_t index, void * block) noexcept
  {
    classes_[index] = &size_class;
    blocks_[index].Give(size_class, CacheLimit(index), block);
  }

private:
  std::array<CachedItems<kCachedBlocks>, kClassCount> blocks_{};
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

namespace
{

constexpr std::size_t kKeptMessagesPerType = 128;
constexpr std::size_t kCachedMessagesPerType = 8;
constexpr std::size_t kCachedTypes = 8;  // per thread; messages of further types skip the cache

thread_local bool t_recycle_cache_gone = false;

// The thread's cached messages of the few types it publishes or lets go of.
class RecycleCache
{
public:
  ~RecycleCache()
  {
    t_recycle_cache_gone = true;
    for (auto & entry : entries_) {
      if (entry.bin != nullptr) {
        entry.messages.GiveAll(*entry.bin);
      }
    }
  }

  // Null when the thread caches enough other types already.
  CachedItems<kCachedMessagesPerType> * For(PoolShelf & bin)
  {
    for (auto & entry : entries_) {
      if (entry.bin == &bin) {
        return &entry.messages;
      }
      if (entry.bin == nullptr) {
        entry.bin = &bin;
        return &entry.messages;
      }
    }
    return nullptr;
  }

private:
  struct Entry
  {
    PoolShelf * bin = nullptr;
    CachedItems<kCachedMessagesPerType> messages;
  };
  std::array<Entry, kCachedTypes> entries_{};
};

CachedItems<kCachedMessagesPerType> * LocalMessages(PoolShelf & bin)
{
  if (t_recycle_cache_gone) {
    return nullptr;
  }
  thread_local RecycleCache cache;
  return cache.For(bin);
}

}  // namespace

class RecycleBin : public PoolShelf {};

RecycleBin & MakeRecycleBin(void (*destroy)(void * message) noexcept)
{
  auto * bin = new RecycleBin();  // never freed, as the pool
  bin->Init(kKeptMessagesPerType, destroy);
  return *bin;
}

void * TakeRecycled(RecycleBin & bin)
{
  if (auto * cached = LocalMessages(bin)) {
    return cached->Take(bin, kCachedMessagesPerType);
  }
  void * message = nullptr;
  return bin.TakeSome(&message, 1) == 1 ? message : nullptr;
}

void GiveRecycled(RecycleBin & bin, void * message) noexcept
{
  if (auto * cached = LocalMessages(bin)) {
    cached->Give(bin, kCachedMessagesPerType, message);
  } else {
    bin.GiveSome(&message, 1);
  }
}

}  // namespace detail
}  // namespace rclcpp
