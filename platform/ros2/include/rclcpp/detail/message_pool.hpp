#ifndef RCLCPP__DETAIL__MESSAGE_POOL_HPP_
#define RCLCPP__DETAIL__MESSAGE_POOL_HPP_

#include <cstddef>
#include <memory>
#include <new>

namespace rclcpp
{
namespace detail
{

// Blocks for published messages and their shared-pointer control blocks. A block freed when the
// last subscription lets go of a message is kept for the next publish instead of going back to
// the heap, so a steady flow of messages allocates nothing after the first few. Each size class
// keeps a bounded number of blocks; larger blocks, and blocks beyond the bound, use the heap.
void * AllocateMessageBlock(std::size_t bytes);
void ReleaseMessageBlock(void * block, std::size_t bytes) noexcept;

template<typename T>
class MessageBlockAllocator
{
public:
  using value_type = T;

  MessageBlockAllocator() noexcept = default;
  template<typename U>
  MessageBlockAllocator(const MessageBlockAllocator<U> &) noexcept {}  // NOLINT: rebinding

  T * allocate(std::size_t count)
  {
    if constexpr (alignof(T) > alignof(std::max_align_t)) {
      return std::allocator<T>().allocate(count);
    } else {
      return static_cast<T *>(AllocateMessageBlock(count * sizeof(T)));
    }
  }

  void deallocate(T * pointer, std::size_t count) noexcept
  {
    if constexpr (alignof(T) > alignof(std::max_align_t)) {
      std::allocator<T>().deallocate(pointer, count);
    } else {
      ReleaseMessageBlock(pointer, count * sizeof(T));
    }
  }

  template<typename U>
  bool operator==(const MessageBlockAllocator<U> &) const noexcept {return true;}
  template<typename U>
  bool operator!=(const MessageBlockAllocator<U> &) const noexcept {return false;}
};

// A shared copy of `message` in one pooled block (object and control block together).
template<typename MessageT>
std::shared_ptr<const MessageT> MakeSharedMessage(const MessageT & message)
{
  return std::allocate_shared<MessageT>(MessageBlockAllocator<MessageT>(), message);
}

// Takes over `message`; only the control block is new, and it comes from the pool.
template<typename MessageT, typename DeleterT>
std::shared_ptr<const MessageT> ShareMessage(std::unique_ptr<MessageT, DeleterT> message)
{
  return std::shared_ptr<const MessageT>(
    message.release(), message.get_deleter(), MessageBlockAllocator<MessageT>());
}

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP__DETAIL__MESSAGE_POOL_HPP_
