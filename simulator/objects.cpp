// Instances of registered classes and the host's standard property
// accessors.
//
// An instance is one block of instanceDataOffset + dataSize bytes. The data
// part is zero-filled as the host provides it; the part before it is filled
// with a non-zero pattern, so a method that forgets to add the offset reads
// garbage pointers and counts and fails visibly, and one that writes there
// is reported when the instance dies.
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "simulator/host_state.h"

namespace sim {
namespace {

constexpr unsigned char kHeaderByte = 0xA5;
constexpr std::uintptr_t kAllOnes = ~static_cast<std::uintptr_t>(0);

const RegisteredProperty& FindProperty(const RegisteredClass& c, const std::string& name,
                                       const char* type) {
  for (const auto& property : c.properties) {
    if (property.name != name) continue;
    if (property.typeName != type) {
      detail::Fatal(c.name + "." + name + " is " + property.typeName + ", not " + type);
    }
    if (property.readAccessor != kAllOnes || property.writeAccessor != kAllOnes) {
      detail::Fatal(c.name + "." + name +
                    " has its own accessors; the simulator only runs the standard one");
    }
    return property;
  }
  detail::Fatal(c.name + " has no property " + name);
}

}  // namespace

unsigned char* Object::instance() const { return block_; }
unsigned char* Object::data() const { return block_ + class_->instanceDataOffset; }
bool Object::alive() const { return alive_; }

std::int32_t Object::GetInteger(const std::string& property) const {
  const auto& p = FindProperty(*class_, property, "Integer");
  std::int32_t value = 0;
  std::memcpy(&value, data() + p.fieldOffset, sizeof value);
  return value;
}

void Object::SetInteger(const std::string& property, std::int32_t value) {
  const auto& p = FindProperty(*class_, property, "Integer");
  std::memcpy(data() + p.fieldOffset, &value, sizeof value);
}

HostStr Object::GetString(const std::string& property) const {
  const auto& p = FindProperty(*class_, property, "String");
  HostStr value = nullptr;
  std::memcpy(&value, data() + p.fieldOffset, sizeof value);
  return value;
}

void Object::SetString(const std::string& property, HostStr value) {
  const auto& p = FindProperty(*class_, property, "String");
  HostStr old = nullptr;
  std::memcpy(&old, data() + p.fieldOffset, sizeof old);
  detail::HostState& host = *host_->state_;
  const detail::Who who("the host (setting ", property, ")");
  detail::LockString(host, value, who);
  detail::UnlockString(host, old, who);
  std::memcpy(data() + p.fieldOffset, &value, sizeof value);
}

void Object::Destroy() {
  if (!alive_) return;
  alive_ = false;
  if (class_->destructor != nullptr) {
    using Destructor = void(SIM_CDECL*)(unsigned char*);
    reinterpret_cast<Destructor>(const_cast<void*>(class_->destructor))(block_);
  }
  for (std::uintptr_t i = 0; i < class_->instanceDataOffset; ++i) {
    if (block_[i] != kHeaderByte) {
      detail::Violation(*host_->state_, "an instance of " + class_->name +
                                            " was written before its data (byte " +
                                            std::to_string(i) + " of the instance)");
      break;
    }
  }
}

Object& Host::New(const std::string& className) {
  const RegisteredClass* c = FindClass(className);
  if (c == nullptr) detail::Fatal("New(" + className + "): no such class was registered");
  const std::size_t size = c->instanceDataOffset + c->dataSize;
  // Exactly the size: ASan catches a method that runs past its data.
  auto block = std::make_unique<unsigned char[]>(size);
  std::memset(block.get(), kHeaderByte, c->instanceDataOffset);
  std::memset(block.get() + c->instanceDataOffset, 0, c->dataSize);
  auto object = std::make_unique<Object>();
  object->host_ = this;
  object->class_ = c;
  object->block_ = block.get();
  object->alive_ = true;
  Object& made = *object;
  std::lock_guard<std::mutex> hold(state_->objectsMutex);
  state_->blocks.push_back(std::move(block));
  state_->objects.push_back(std::move(object));
  return made;
}

}  // namespace sim
