#ifndef RCLCPP__DETAIL__MESSAGE_POOL_HPP_
#define RCLCPP__DETAIL__MESSAGE_POOL_HPP_

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

#include "rosidl_runtime_cpp/traits.hpp"
#include "rosidl_typesupport_cdr/cdr.hpp"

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

// Whole messages of one type let go of by their last holder, kept to be assigned the next copy
// of that type: the copy then reuses their strings' and sequences' memory. Bounded like the
// blocks; a message beyond the bound is destroyed.
class RecycleBin;
RecycleBin & MakeRecycleBin(void (*destroy)(void * message) noexcept);
void * TakeRecycled(RecycleBin & bin);  // null when none is kept
void GiveRecycled(RecycleBin & bin, void * message) noexcept;

// Messages up to this encoded size are kept for reuse; larger ones would hold their memory.
constexpr std::size_t kRecycledMessageBytes = 4096;

template<typename MessageT>
RecycleBin & RecycleBinOf()
{
  static RecycleBin & bin = MakeRecycleBin(
    [](void * message) noexcept {delete static_cast<MessageT *>(message);});
  return bin;
}

template<typename MessageT>
struct RecyclingDeleter
{
  void operator()(const MessageT * message) const noexcept
  {
    GiveRecycled(RecycleBinOf<MessageT>(), const_cast<MessageT *>(message));
  }
};

// A shared copy of `message`. A small generated message is assigned to one let go of before
// (no allocation once a flow of them runs); others get one pooled block (object and control
// block together).
template<typename MessageT>
std::shared_ptr<const MessageT> MakeSharedMessage(const MessageT & message)
{
  if constexpr (rosidl_generator_traits::is_message<MessageT>::value &&  // NOLINT
    alignof(MessageT) <= alignof(std::max_align_t))
  {
    if (rosidl_typesupport_cdr::SerializedSize(message) <= kRecycledMessageBytes) {
      RecycleBin & bin = RecycleBinOf<MessageT>();
      std::unique_ptr<MessageT> copy(static_cast<MessageT *>(TakeRecycled(bin)));
      if (copy) {
        *copy = message;
      } else {
        copy = std::make_unique<MessageT>(message);
      }
      return std::shared_ptr<const MessageT>(
        copy.release(), RecyclingDeleter<MessageT>(), MessageBlockAllocator<MessageT>());
    }
  }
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
