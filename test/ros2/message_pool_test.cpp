// Published messages live in pooled blocks that are handed from the publishing thread to the
// executor's threads and back: contents, order and the callers' deleters must survive that.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "./ros2_test_support.hpp"
#include "rclcpp/detail/message_pool.hpp"
#include "rclcpp/executors/multi_threaded_executor.hpp"
#include "std_msgs/msg/string.hpp"

using ros2_test::RosTest;
using ros2_test::SpinThread;
using ros2_test::WaitFor;
using std_msgs::msg::String;

namespace
{
// Heap allocations made by this thread, counted by the program's operator new.
thread_local uint64_t t_allocations = 0;
}  // namespace

void * operator new(std::size_t size)
{
  ++t_allocations;
  if (void * block = std::malloc(size == 0 ? 1 : size)) {
    return block;
  }
  throw std::bad_alloc();
}

// Blocks from the operator new above go back to free(): under the address sanitizer a block from
// malloc() must not reach the sanitizer's own operator delete. The pair is matched by design.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void * block) noexcept
{
  std::free(block);
}

void operator delete(void * block, std::size_t) noexcept
{
  std::free(block);
}
#pragma GCC diagnostic pop

namespace
{

// "<publisher>:<index>:" padded with one letter to `size` characters.
std::string Payload(int publisher, int index, size_t size)
{
  std::string text = std::to_string(publisher) + ":" + std::to_string(index) + ":";
  if (text.size() < size) {
    text.append(size - text.size(), static_cast<char>('a' + publisher));
  }
  return text;
}

struct alignas(64) WideMessage
{
  int64_t value = 0;
};

}  // namespace

// Several threads publish by reference and by unique_ptr, with payloads from the string's inline
// size to beyond the largest pooled block; every message arrives whole and in its publisher's
// order, while the executor's threads free the blocks the publishers take next.
TEST_F(RosTest, PooledMessagesCrossThreadsIntact)
{
  constexpr int kPublishers = 4;
  constexpr int kPerPublisher = 400;
  const std::vector<size_t> sizes{0, 15, 32, 200, 5000};

  auto node = rclcpp::Node::make_shared("message_pool_test");
  std::mutex mutex;
  std::map<int, int> next_index;  // publisher -> index expected next
  std::vector<std::string> faults;
  std::atomic<int> received{0};
  auto sub = node->create_subscription<String>(
    "pooled", rclcpp::QoS(rclcpp::KeepAll()), [&](String::ConstSharedPtr msg) {
      int publisher = std::stoi(msg->data);
      {
        std::lock_guard<std::mutex> lock(mutex);
        int index = next_index[publisher]++;
        std::string expected = Payload(publisher, index, sizes[index % sizes.size()]);
        if (msg->data != expected) {
          faults.push_back(msg->data.substr(0, 40) + " instead of " + expected.substr(0, 40));
        }
      }
      received.fetch_add(1);
    });
  auto executor = std::make_shared<rclcpp::executors::MultiThreadedExecutor>(
    rclcpp::ExecutorOptions(), 4);
  executor->add_node(node);
  SpinThread spin(executor);

  std::vector<std::thread> publishers;
  for (int p = 0; p < kPublishers; ++p) {
    publishers.emplace_back([&, p]() {
        auto pub = node->create_publisher<String>("pooled", rclcpp::QoS(rclcpp::KeepAll()));
        for (int i = 0; i < kPerPublisher; ++i) {
          std::string data = Payload(p, i, sizes[i % sizes.size()]);
          if (i % 2 == 0) {
            String msg;
            msg.data = data;
            pub->publish(msg);
          } else {
            auto msg = std::make_unique<String>();
            msg->data = data;
            pub->publish(std::move(msg));
          }
        }
      });
  }
  for (auto & thread : publishers) {
    thread.join();
  }
  ASSERT_TRUE(WaitFor([&]() {return received.load() == kPublishers * kPerPublisher;}))
    << received.load();
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults, first: " << faults.front();
}

// A block given back is the next one taken, so a steady flow needs no new memory.
TEST(MessagePool, FreedBlockIsTakenAgain)
{
  auto first = rclcpp::detail::MakeSharedMessage(String());
  const void * address = first.get();
  first.reset();
  String copy;
  copy.data = "again";
  auto second = rclcpp::detail::MakeSharedMessage(copy);
  EXPECT_EQ(second.get(), address);
  EXPECT_EQ(second->data, "again");
}

TEST(MessagePool, OverAlignedMessageKeepsItsAlignment)
{
  WideMessage wide;
  wide.value = 42;
  auto shared = rclcpp::detail::MakeSharedMessage(wide);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(shared.get()) % alignof(WideMessage), 0u);
  EXPECT_EQ(shared->value, 42);
}

// A unique_ptr's own deleter frees the message, once, when the last holder lets go.
TEST(MessagePool, SharedUniquePtrKeepsItsDeleter)
{
  int deleted = 0;
  auto deleter = [&deleted](String * msg) {
      ++deleted;
      delete msg;
    };
  std::unique_ptr<String, decltype(deleter)> owned(new String(), deleter);
  owned->data = "owned";
  auto shared = rclcpp::detail::ShareMessage(std::move(owned));
  auto copy = shared;
  shared.reset();
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(copy->data, "owned");
  copy.reset();
  EXPECT_EQ(deleted, 1);
}

namespace
{
struct CopyCase
{
  const char * name;
  size_t size;
  bool allocates;
};

void PrintTo(const CopyCase & copy_case, std::ostream * out) {*out << copy_case.name;}

class MessageCopyTest : public ::testing::TestWithParam<CopyCase> {};
}  // namespace

// A published copy of a small message reuses a message its subscriptions let go of, its text's
// memory included; a large one is not kept and goes back to the heap.
TEST_P(MessageCopyTest, SmallCopyReusesAFreedMessage)
{
  String first;
  first.data.assign(GetParam().size, 'a');
  for (int warm = 0; warm < 2; ++warm) {
    rclcpp::detail::MakeSharedMessage(first).reset();
  }
  String next;
  next.data.assign(GetParam().size, 'b');
  const uint64_t before = t_allocations;
  auto copy = rclcpp::detail::MakeSharedMessage(next);
  EXPECT_EQ(t_allocations != before, GetParam().allocates);
  EXPECT_EQ(copy->data, next.data);
}

INSTANTIATE_TEST_SUITE_P(
  Sizes, MessageCopyTest,
  ::testing::Values(
    CopyCase{"inline_text", 8, false},
    CopyCase{"text_32", 32, false},
    CopyCase{"text_2000", 2000, false},
    CopyCase{"text_100000", 100000, true}),
  [](const ::testing::TestParamInfo<CopyCase> & info) {return info.param.name;});
