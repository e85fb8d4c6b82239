// Calls registered methods with exactly the C types their declarations name,
// and reads what they return the way the host does.
//
// Every parameter is one of three C types (a pointer for the instance,
// strings and arrays; int32_t; bool) and there are at most three of them, so
// a small template expands each combination into a real call through a
// function pointer of that exact type: the compiler, not hand-written
// assembly, gets the calling convention right.
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "simulator/host_state.h"

namespace sim {
namespace detail {
namespace {

constexpr std::size_t kMaxParameters = 3;  // including the instance

struct Slot {
  enum Kind { kPointer, kInt32, kBool } kind;
  const void* pointer = nullptr;
  std::int32_t int32 = 0;
  bool boolean = false;
};

template <typename R, typename... P>
R CallExactly(const void* function, P... parameters) {
  using Function = R(SIM_CDECL*)(P...);
  return reinterpret_cast<Function>(const_cast<void*>(function))(parameters...);
}

// Adds one typed parameter per slot, then calls.
template <typename R, typename... Done>
R Expand(const void* function, const Slot* slots, std::size_t remaining, Done... done) {
  if constexpr (sizeof...(Done) < kMaxParameters) {
    if (remaining > 0) {
      switch (slots->kind) {
        case Slot::kPointer:
          return Expand<R>(function, slots + 1, remaining - 1, done..., slots->pointer);
        case Slot::kInt32:
          return Expand<R>(function, slots + 1, remaining - 1, done..., slots->int32);
        case Slot::kBool:
          return Expand<R>(function, slots + 1, remaining - 1, done..., slots->boolean);
      }
    }
  }
  if (remaining > 0) Fatal("a call with more than 3 parameters is not supported");
  return CallExactly<R>(function, done...);
}

const char* TypeName(Type type) {
  switch (type) {
    case Type::kVoid:
      return "nothing";
    case Type::kInteger:
      return "integer";
    case Type::kBoolean:
      return "boolean";
    case Type::kString:
      return "string";
    case Type::kStringArray:
      return "string array";
  }
  return "?";
}

// "Class.Method", or the global function's name.
std::string Where(std::string_view owner, std::string_view name) {
  return owner.empty() ? std::string(name) : std::string(owner) + "." + std::string(name);
}

// Reads a string result into `result` (its text's memory reused) and drops
// it, under the one lock of its shard.
void ReadStringResult(HostState& host, HostStr s, std::string_view owner, std::string_view name,
                      Result& result) {
  result.type = Type::kString;
  result.isNil = s == nullptr;
  result.encoding = 0;
  result.text.clear();
  if (s == nullptr) return;  // the empty text
  host.strings.With(s, [&](StringEntry* entry) {
    if (entry == nullptr) {
      Violation(host,
                Where(owner, name) + " returned " + Describe(s) + ", which the host never made");
      return;
    }
    if (entry->dead || entry->refs < 1) {
      Violation(host, Where(owner, name) + " returned dead " + Describe(s) + " " +
                          ShortenOriginal(*entry) +
                          " (the caller must get a reference of its own)");
      return;
    }
    ReadText(*entry, result.text);
    result.encoding = entry->encoding;
    // The host drops the temporary once it has read it.
    UnlockEntry(
        host, s, *entry,
        Who("the host (dropping the result of ", owner, owner.empty() ? "" : ".", name, ")"));
  });
}

}  // namespace

void Invoke(HostState& host, const RegisteredMethod& method, unsigned char* instance,
            std::span<const Arg> args, std::string_view owner, std::string_view name,
            Result& result) {
  const Declaration& d = method.declaration;
  const auto where = [&] { return Where(owner, name); };
  // The instance and every argument, in a fixed array: no allocation per call.
  const std::size_t count = (instance != nullptr ? 1 : 0) + args.size();
  if (count > kMaxParameters) {
    Fatal(where() + ": \"" + method.declarationText + "\" takes more parameters than supported");
  }
  Slot slots[kMaxParameters] = {};
  std::size_t used = 0;
  if (instance != nullptr) slots[used++] = {Slot::kPointer, instance};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Arg& arg = args[i];
    if (arg.type != d.parameters[i]) {
      Fatal(where() + ": argument " + std::to_string(i + 1) + " is " + TypeName(arg.type) +
            " but \"" + method.declarationText + "\" takes " + TypeName(d.parameters[i]));
    }
    switch (arg.type) {
      case Type::kInteger:
        slots[used++] = {Slot::kInt32, nullptr, arg.integer};
        break;
      case Type::kBoolean:
        slots[used++] = {Slot::kBool, nullptr, 0, arg.boolean};
        break;
      case Type::kString:
        slots[used++] = {Slot::kPointer, arg.string};
        break;
      case Type::kStringArray:
        slots[used++] = {Slot::kPointer, arg.array};
        break;
      case Type::kVoid:
        Fatal(where() + ": an argument cannot be of type nothing");
    }
  }

  result.type = d.result;
  switch (d.result) {
    case Type::kVoid:
      Expand<void>(method.function, slots, used);
      break;
    case Type::kBoolean: {
      // Read as the one byte a C bool occupies (the same register as bool),
      // so a value other than 0 or 1 is seen instead of being undefined.
      const unsigned char byte = Expand<unsigned char>(method.function, slots, used);
      if (byte > 1) {
        Violation(host,
                  where() + " returned boolean byte " + std::to_string(byte) + ", not 0 or 1");
      }
      result.boolean = byte != 0;
      break;
    }
    case Type::kInteger:
      result.integer = Expand<std::int32_t>(method.function, slots, used);
      break;
    case Type::kString: {
      const void* s = Expand<const void*>(method.function, slots, used);
      ReadStringResult(host, static_cast<HostStr>(s), owner, name, result);
      break;
    }
    case Type::kStringArray:
      Fatal(where() + ": a string array result is not supported");
  }
}

Result Invoke(HostState& host, const RegisteredMethod& method, unsigned char* instance,
              std::span<const Arg> args, std::string_view owner, std::string_view name) {
  Result result;
  Invoke(host, method, instance, args, owner, name, result);
  return result;
}

const RegisteredMethod& PickMethod(const std::vector<RegisteredMethod>& methods,
                                   const std::string& name, std::size_t count,
                                   const std::string& owner) {
  for (const auto& method : methods) {
    if (method.declaration.name == name && method.declaration.parameters.size() == count) {
      return method;
    }
  }
  Fatal(owner + " has no method " + name + " with " + std::to_string(count) + " parameter(s)");
}

}  // namespace detail

Result Object::Call(const std::string& name, const std::vector<Arg>& args) {
  return CallSpan(name, std::span<const Arg>(args));
}

Result Object::Call(const std::string& name, std::initializer_list<Arg> args) {
  return CallSpan(name, std::span<const Arg>(args.begin(), args.size()));
}

Result Object::CallSpan(const std::string& name, std::span<const Arg> args) {
  Result result;
  CallInto(name, args, result);
  return result;
}

void Object::CallInto(const std::string& name, std::span<const Arg> args, Result& result) {
  if (!alive_) detail::Fatal("Call(" + name + ") on a destroyed " + class_->name);
  const RegisteredMethod& method =
      detail::PickMethod(class_->methods, name, args.size(), class_->name);
  detail::Invoke(*host_->state_, method, block_, args, class_->name, name, result);
}

Result Host::CallGlobal(const std::string& name, const std::vector<Arg>& args) {
  return CallGlobalSpan(name, std::span<const Arg>(args));
}

Result Host::CallGlobal(const std::string& name, std::initializer_list<Arg> args) {
  return CallGlobalSpan(name, std::span<const Arg>(args.begin(), args.size()));
}

Result Host::CallGlobalSpan(const std::string& name, std::span<const Arg> args) {
  const RegisteredMethod& method =
      detail::PickMethod(state_->globals, name, args.size(), "the plug-in");
  return detail::Invoke(*state_, method, nullptr, args, "", name);
}

}  // namespace sim
