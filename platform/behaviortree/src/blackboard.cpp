#include "behaviortree_cpp_v3/blackboard.h"

#include <iostream>

namespace BT
{

Blackboard * Blackboard::remappedParent(const std::string & key, std::string & parent_key) const
{
  if (!parent_bb_ || storage_.count(key) != 0) {
    return nullptr;
  }
  const auto remapped = internal_to_external_.find(key);
  if (remapped != internal_to_external_.end()) {
    parent_key = remapped->second;
    return parent_bb_.get();
  }
  if (auto_remapping_) {
    parent_key = key;
    return parent_bb_.get();
  }
  return nullptr;
}

const Any * Blackboard::getAny(const std::string & key) const
{
  std::string parent_key;
  Blackboard * parent = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = storage_.find(key);
    if (it != storage_.end()) {
      return it->second->value.empty() ? nullptr : &it->second->value;
    }
    parent = remappedParent(key, parent_key);
  }
  return parent != nullptr ? static_cast<const Blackboard *>(parent)->getAny(parent_key) : nullptr;
}

Any * Blackboard::getAny(const std::string & key)
{
  return const_cast<Any *>(static_cast<const Blackboard *>(this)->getAny(key));
}

bool Blackboard::getAnyCopy(const std::string & key, Any & value) const
{
  std::string parent_key;
  Blackboard * parent = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = storage_.find(key);
    if (it != storage_.end()) {
      if (it->second->value.empty()) {
        return false;
      }
      value = it->second->value;
      return true;
    }
    parent = remappedParent(key, parent_key);
  }
  return parent != nullptr && parent->getAnyCopy(parent_key, value);
}

void Blackboard::setImpl(
  const std::string & key, Any value, const std::type_info * type, bool is_text)
{
  std::string parent_key;
  Blackboard * parent = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = storage_.find(key);
    if (it == storage_.end()) {
      parent = remappedParent(key, parent_key);
      if (parent == nullptr) {
        // The first value fixes the entry's type, as a port of that type would.
        auto entry = std::make_unique<Entry>();
        entry->value = std::move(value);
        entry->port_info = PortInfo(PortDirection::INOUT, *type, {});
        storage_.emplace(key, std::move(entry));
        return;
      }
    } else {
      Entry & entry = *it->second;
      const std::type_info * declared = entry.port_info.type();
      if (declared != nullptr && *declared != *type && *declared != value.type()) {
        if (is_text) {
          // A text is accepted when the declaring port parses it into the declared type.
          try {
            Any parsed = entry.port_info.parseString(value.cast<std::string>());
            if (parsed.type() == *declared) {
              entry.value = std::move(parsed);
              return;
            }
          } catch (const std::exception &) {
          }
        }
        throw LogicError("Blackboard::set() failed: once declared, the type of a port shall "
                "not change. Declared type [", demangle(*declared), "] != current type [",
                demangle(*type), "] for the key [", key, "]");
      }
      entry.value = std::move(value);
      return;
    }
  }
  // Held by the parent: written there, outside this blackboard's lock.
  if (is_text) {
    parent->set(parent_key, value.cast<std::string>());
  } else {
    parent->setImpl(parent_key, std::move(value), type, false);
  }
}

void Blackboard::setPortInfo(std::string key, const PortInfo & info)
{
  std::string parent_key;
  Blackboard * parent = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    parent = remappedParent(key, parent_key);
    if (parent == nullptr) {
      auto it = storage_.find(key);
      if (it == storage_.end()) {
        auto entry = std::make_unique<Entry>();
        entry->port_info = info;
        storage_.emplace(key, std::move(entry));
        return;
      }
      const std::type_info * old_type = it->second->port_info.type();
      // An entry holding text may be read through a port of any type that parses it.
      if (old_type != nullptr && info.type() != nullptr && *old_type != *info.type() &&
        *old_type != typeid(std::string))
      {
        throw LogicError("Blackboard: once declared, the type of a port shall not change. "
                "The entry [", key, "] was declared with type [", demangle(*old_type),
                "] and now with type [", demangle(*info.type()), "]");
      }
      if (old_type == nullptr) {
        it->second->port_info = info;
      }
      return;
    }
  }
  parent->setPortInfo(parent_key, info);
}

const PortInfo * Blackboard::portInfo(const std::string & key)
{
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = storage_.find(key);
  return it == storage_.end() ? nullptr : &it->second->port_info;
}

void Blackboard::addSubtreeRemapping(StringView internal, StringView external)
{
  std::lock_guard<std::mutex> lock(mutex_);
  internal_to_external_[std::string(internal)] = std::string(external);
}

void Blackboard::enableAutoRemapping(bool remapping)
{
  std::lock_guard<std::mutex> lock(mutex_);
  auto_remapping_ = remapping;
}

void Blackboard::debugMessage() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto & [key, entry] : storage_) {
    const std::type_info * declared = entry->port_info.type();
    std::cout << key << " (" << (declared ? demangle(*declared) : std::string("-"))
              << ") -> " << (entry->value.empty() ? std::string("empty") :
      demangle(entry->value.type())) << std::endl;
  }
  for (const auto & [internal, external] : internal_to_external_) {
    std::cout << "[" << internal << "] remapped to port of parent tree [" << external << "]"
              << std::endl;
  }
}

std::vector<StringView> Blackboard::getKeys() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<StringView> keys;
  keys.reserve(storage_.size());
  for (const auto & entry : storage_) {
    keys.emplace_back(entry.first);
  }
  return keys;
}

void Blackboard::clear()
{
  std::lock_guard<std::mutex> lock(mutex_);
  storage_.clear();
  internal_to_external_.clear();
}

}  // namespace BT
