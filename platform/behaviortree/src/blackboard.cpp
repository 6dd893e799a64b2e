#include "behaviortree_cpp_v3/blackboard.h"

#include <iostream>

namespace BT
{

Blackboard * Blackboard::remappedParent(const std::string & key, std::string & parent_key) const
{
  if (!parent_bb_) {
    return nullptr;
  }
  // A key remapped by name lives in the parent; the entry kept here only lists it.
  const auto remapped = internal_to_external_.find(key);
  if (remapped != internal_to_external_.end()) {
    parent_key = remapped->second;
    return parent_bb_.get();
  }
  if (storage_.count(key) != 0) {
    return nullptr;
  }
  if (auto_remapping_) {
    parent_key = key;
    return parent_bb_.get();
  }
  return nullptr;
}

const Any * Blackboard::getAny(const std::string & key) const
{
  return Resolve(key,
    [&]() -> const Any * {
      const auto it = storage_.find(key);
      return it == storage_.end() || it->second->value.empty() ? nullptr : &it->second->value;
    },
    [](const Blackboard & parent, const std::string & parent_key) {
      return parent.getAny(parent_key);
    });
}

Any * Blackboard::getAny(const std::string & key)
{
  return const_cast<Any *>(static_cast<const Blackboard *>(this)->getAny(key));
}

bool Blackboard::getAnyCopy(const std::string & key, Any & value) const
{
  return Resolve(key,
    [&] {
      const auto it = storage_.find(key);
      if (it == storage_.end() || it->second->value.empty()) {
        return false;
      }
      value = it->second->value;
      return true;
    },
    [&value](const Blackboard & parent, const std::string & parent_key) {
      return parent.getAnyCopy(parent_key, value);
    });
}

void Blackboard::CheckType(const std::string & key, const std::type_info * declared,
  const std::type_info & incoming, bool incoming_is_port)
{
  if (declared == nullptr || *declared == incoming ||
    (incoming_is_port && *declared == typeid(std::string)))
  {
    return;
  }
  throw LogicError("Blackboard: once declared, the type of an entry shall not change. The "
          "entry [", key, "] was declared with type [", demangle(*declared), "] and now ",
          incoming_is_port ? "a port" : "a value", " has type [", demangle(incoming), "]");
}

void Blackboard::setImpl(const std::string & key, Any value, bool is_text)
{
  Resolve(key,
    [&] {
      auto it = storage_.find(key);
      if (it == storage_.end()) {
        // A first value that is not text declares the entry's type, as a port of that type would.
        auto entry = std::make_unique<Entry>();
        if (!is_text) {
          entry->port_info = PortInfo(PortDirection::INOUT, value.type(), {});
        }
        entry->value = std::move(value);
        storage_.emplace(key, std::move(entry));
        return;
      }
      Entry & entry = *it->second;
      const std::type_info * declared = entry.port_info.type();
      if (is_text && declared != nullptr && *declared != value.type()) {
        // A text that the declaring port parses is stored as the declared type.
        try {
          value = entry.port_info.parseString(value.cast<std::string>());
        } catch (const std::exception &) {
        }
      }
      CheckType(key, declared, value.type(), false);
      entry.value = std::move(value);
    },
    [&](Blackboard & parent, const std::string & parent_key) {
      parent.setImpl(parent_key, std::move(value), is_text);
    });
}

void Blackboard::replaceAny(const std::string & key, Any value)
{
  Resolve(key,
    [&] {
      auto it = storage_.find(key);
      if (it != storage_.end()) {
        it->second->value = std::move(value);
        return;
      }
      auto entry = std::make_unique<Entry>();
      entry->value = std::move(value);
      storage_.emplace(key, std::move(entry));
    },
    [&](Blackboard & parent, const std::string & parent_key) {
      parent.replaceAny(parent_key, std::move(value));
    });
}

void Blackboard::setPortInfo(std::string key, const PortInfo & info)
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (parent_bb_ && internal_to_external_.count(key) != 0 && storage_.count(key) == 0) {
      // Listed here (getKeys, debugMessage) as the subtree's key; its value stays in the parent.
      auto entry = std::make_unique<Entry>();
      entry->port_info = info;
      storage_.emplace(key, std::move(entry));
    }
  }
  Resolve(key,
    [&] {
      auto it = storage_.find(key);
      if (it == storage_.end()) {
        auto entry = std::make_unique<Entry>();
        entry->port_info = info;
        storage_.emplace(key, std::move(entry));
      } else if (info.type() != nullptr) {
        CheckType(key, it->second->port_info.type(), *info.type(), true);
      }
    },
    [&info](Blackboard & parent, const std::string & parent_key) {
      parent.setPortInfo(parent_key, info);
    });
}

const PortInfo * Blackboard::portInfo(const std::string & key)
{
  return Resolve(key,
    [&]() -> const PortInfo * {
      const auto it = storage_.find(key);
      return it == storage_.end() ? nullptr : &it->second->port_info;
    },
    [](Blackboard & parent, const std::string & parent_key) {
      return parent.portInfo(parent_key);
    });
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
    std::cout << key << " (" << demangle(declared ? *declared : entry->value.type()) << ") -> ";
    const auto remapped = internal_to_external_.find(key);
    if (parent_bb_ && remapped != internal_to_external_.end()) {
      std::cout << "remapped to parent [" << remapped->second << "]" << std::endl;
      continue;
    }
    std::cout << (entry->value.empty() ? "empty" : "full") << std::endl;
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
