#ifndef BEHAVIORTREE_CPP_V3_BLACKBOARD_H
#define BEHAVIORTREE_CPP_V3_BLACKBOARD_H

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "behaviortree_cpp_v3/basic_types.h"

namespace BT
{

class TreeNode;

// Key/value store shared by the nodes of a tree. Thread-safe. A child blackboard (a subtree's)
// reads and writes remapped keys, or with auto-remapping every key it lacks, in its parent.
class Blackboard
{
public:
  using Ptr = std::shared_ptr<Blackboard>;

  static Ptr create(Ptr parent = {})
  {
    return std::shared_ptr<Blackboard>(new Blackboard(std::move(parent)));
  }
  virtual ~Blackboard() = default;

  // The stored entry, or null. The pointer stays valid while the entry exists; its value may be
  // replaced by another thread at any time, so prefer get().
  const Any * getAny(const std::string & key) const;
  Any * getAny(const std::string & key);

  // False when the key holds nothing; throws RuntimeError when the value cannot be read as T.
  template <typename T>
  bool get(const std::string & key, T & value) const
  {
    Any copy;
    if (!getAnyCopy(key, copy)) {
      return false;
    }
    value = copy.cast<T>();
    return true;
  }

  template <typename T>
  T get(const std::string & key) const
  {
    Any copy;
    if (!getAnyCopy(key, copy)) {
      throw RuntimeError("Blackboard::get() error. Missing key [", key, "]");
    }
    return copy.cast<T>();
  }

  // Stores the value under the type rule of CheckType(); a value that is not text declares the
  // type of a new entry, a text leaves it untyped.
  template <typename T>
  void set(const std::string & key, const T & value)
  {
    if constexpr (std::is_constructible<StringView, T>::value) {
      setImpl(key, Any(std::string(StringView(value))), true);
    } else {
      setImpl(key, Any(value), false);
    }
  }

  // Declares the type of a new entry; an existing entry takes the port under the type rule of
  // CheckType() and keeps its own declaration.
  void setPortInfo(std::string key, const PortInfo & info);
  const PortInfo * portInfo(const std::string & key);

  void addSubtreeRemapping(StringView internal, StringView external);
  // Every key this blackboard lacks is read and written in the parent under the same name.
  void enableAutoRemapping(bool remapping);

  void debugMessage() const;
  std::vector<StringView> getKeys() const;
  void clear();

private:
  friend class TreeNode;
  friend class SetBlackboard;

  struct Entry
  {
    Any value;
    PortInfo port_info;
  };

  explicit Blackboard(Ptr parent) : parent_bb_(std::move(parent)) {}

  // Copies the value under the lock; false when there is none.
  bool getAnyCopy(const std::string & key, Any & value) const;
  void setImpl(const std::string & key, Any value, bool is_text);
  // Puts the value in place whatever the entry's type (SetBlackboard copying an entry).
  void replaceAny(const std::string & key, Any value);
  // The one type rule of an entry: an untyped entry takes anything; a typed one takes values and
  // ports of its own type, and an entry declared as text also takes a port of any type (which
  // parses the text when it reads it). A text value is parsed by the declaring port before this
  // check. Throws LogicError otherwise.
  static void CheckType(const std::string & key, const std::type_info * declared,
    const std::type_info & incoming, bool incoming_is_port);
  // The parent and the parent's key for a key held there; null when it is held here or nowhere.
  Blackboard * remappedParent(const std::string & key, std::string & parent_key) const;
  // The one way a key is reached: `here()` under this blackboard's lock when the key is held (or
  // is to be made) here, else `there(parent, parent_key)` on the parent that holds it, outside
  // this lock.
  template <class Here, class There>
  auto Resolve(const std::string & key, Here here, There there) const
  {
    std::string parent_key;
    Blackboard * parent = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      parent = remappedParent(key, parent_key);
      if (parent == nullptr) {
        return here();
      }
    }
    return there(*parent, parent_key);
  }

  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::unique_ptr<Entry>> storage_;
  Ptr parent_bb_;
  std::unordered_map<std::string, std::string> internal_to_external_;
  bool auto_remapping_ = false;
};

}  // namespace BT

#endif  // BEHAVIORTREE_CPP_V3_BLACKBOARD_H
