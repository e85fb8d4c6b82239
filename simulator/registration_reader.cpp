// Reads the plug-in's registration records word by word, the way a host
// does, and records every way they depart from the host contract.
//
// A ClassRecord is 25 words; its method table holds 16-byte (4-word)
// records for hosts at 5.9 or later, or whose version is NaN (NaN is not
// below 5.9), and 12-byte (3-word) records for older hosts, including one
// without the version entry (which counts as 0.0). Global functions always
// come as 4-word records.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "simulator/host_state.h"

namespace sim {
namespace detail {
namespace {

constexpr std::uintptr_t kAllOnes = ~static_cast<std::uintptr_t>(0);
constexpr std::uintptr_t kClassVersion = 9;
constexpr std::size_t kClassWords = 25;
constexpr std::size_t kPropertyWords = 10;
// Far more than any class has: a larger count is a garbage word.
constexpr std::uintptr_t kMaxEntries = 256;
constexpr std::size_t kMaxNameLength = 4096;

// A zero-terminated string from a record word; nullopt (with a violation)
// for nil or a run without a terminator.
std::optional<std::string> ReadName(HostState& host, std::uintptr_t word, const std::string& what) {
  const char* p = reinterpret_cast<const char*>(word);
  if (p == nullptr) {
    Violation(host, what + " is nil");
    return std::nullopt;
  }
  std::size_t n = 0;
  while (n < kMaxNameLength && p[n] != '\0') ++n;
  if (n == kMaxNameLength) {
    Violation(host,
              what + " has no terminator within " + std::to_string(kMaxNameLength) + " bytes");
    return std::nullopt;
  }
  return std::string(p, n);
}

void ExpectWord(HostState& host, std::uintptr_t actual, std::uintptr_t expected,
                const std::string& what) {
  if (actual != expected) {
    Violation(host,
              what + " is " + std::to_string(actual) + ", expected " + std::to_string(expected));
  }
}

// One method record of `words` words; nullopt when it cannot be used.
std::optional<RegisteredMethod> ReadMethod(HostState& host, const std::uintptr_t* record,
                                           std::size_t words, const std::string& where) {
  ExpectWord(host, record[1], 0, where + " word 1");
  if (words == 4) ExpectWord(host, record[3], 0, where + " word 3");
  const auto text = ReadName(host, record[2], where + " declaration");
  if (!text) return std::nullopt;
  const auto declaration = ParseDeclaration(*text);
  if (!declaration) {
    Violation(host, where + " declaration \"" + *text + "\" does not parse");
    return std::nullopt;
  }
  if (record[0] == 0) {
    Violation(host, where + " \"" + *text + "\" has a nil function");
    return std::nullopt;
  }
  RegisteredMethod method;
  method.function = reinterpret_cast<const void*>(record[0]);
  method.declarationText = *text;
  method.declaration = *declaration;
  return method;
}

bool SameSignature(const Declaration& a, const Declaration& b) {
  return a.name == b.name && a.parameters == b.parameters;
}

void ReadProperties(HostState& host, const std::uintptr_t* table, std::uintptr_t count,
                    RegisteredClass& c) {
  std::set<std::string> names;
  for (std::uintptr_t i = 0; i < count; ++i) {
    const std::uintptr_t* p = table + i * kPropertyWords;
    const std::string where = c.name + " property #" + std::to_string(i);
    ExpectWord(host, p[0], 0, where + " word 0");
    ExpectWord(host, p[3], 0, where + " word 3");
    ExpectWord(host, p[7], 0, where + " word 7");
    ExpectWord(host, p[8], 0, where + " word 8");
    ExpectWord(host, p[9], 0, where + " word 9");
    const auto name = ReadName(host, p[1], where + " name");
    const auto type = ReadName(host, p[2], where + " type name");
    if (!name || !type) continue;
    const std::string named = c.name + "." + *name;
    if (name->empty()) Violation(host, where + " has an empty name");
    if (!names.insert(*name).second) Violation(host, named + " is registered twice");
    std::size_t fieldSize = 0;
    if (*type == "Integer") {
      fieldSize = sizeof(std::int32_t);
    } else if (*type == "String") {
      fieldSize = sizeof(void*);
    } else {
      Violation(host, named + " has type \"" + *type + "\", not \"Integer\" or \"String\"");
      continue;
    }
    if (p[4] != kAllOnes || p[5] != kAllOnes) {
      Violation(host, named + " accessor words are not all ones (the host's standard accessor)");
    }
    const std::uintptr_t offset = p[6];
    if (offset > c.dataSize || c.dataSize - offset < fieldSize) {
      Violation(host, named + " field at " + std::to_string(offset) + " (" +
                          std::to_string(fieldSize) + " bytes) lies outside the " +
                          std::to_string(c.dataSize) + "-byte data");
    }
    if (offset % fieldSize != 0) {
      Violation(host, named + " field at " + std::to_string(offset) + " is not aligned to " +
                          std::to_string(fieldSize) + " bytes");
    }
    RegisteredProperty property;
    property.name = *name;
    property.typeName = *type;
    property.readAccessor = p[4];
    property.writeAccessor = p[5];
    property.fieldOffset = offset;
    c.properties.push_back(property);
  }
}

void ReadMethods(HostState& host, const std::uintptr_t* table, std::uintptr_t count,
                 RegisteredClass& c) {
  const std::size_t words = c.methodRecordSize / 4;
  for (std::uintptr_t i = 0; i < count; ++i) {
    const std::string where = c.name + " method #" + std::to_string(i);
    auto method = ReadMethod(host, table + i * words, words, where);
    if (!method) continue;
    for (const auto& seen : c.methods) {
      if (SameSignature(seen.declaration, method->declaration)) {
        Violation(host, where + " \"" + method->declarationText + "\" repeats \"" +
                            seen.declarationText + "\"");
      }
    }
    c.methods.push_back(std::move(*method));
  }
}

}  // namespace

double EffectiveVersion(const HostState& host) {
  if (host.options.missingEntries.count("REALGetRBVersion") > 0) return 0.0;
  return host.options.version;
}

void ReadClassRecord(HostState& host, std::uintptr_t* record) {
  if (record == nullptr) {
    Violation(host, "PluginRegisterClass was given a nil record");
    return;
  }
  auto c = std::make_unique<RegisteredClass>();
  c->record = record;
  const auto name = ReadName(host, record[1], "class record word 1 (name)");
  c->name = name ? *name : "(unnamed class)";
  const std::string where = "class " + c->name + " record";
  c->version = record[0];
  ExpectWord(host, record[0], kClassVersion, where + " word 0 (version)");
  ExpectWord(host, record[2], 0, where + " word 2");
  c->dataSize = record[3];
  if (c->dataSize == 0) Violation(host, where + " word 3 (data size) is 0");
  ExpectWord(host, record[4], 0, where + " word 4 (instanceDataOffset) on arrival");
  ExpectWord(host, record[5], 0, where + " word 5");
  c->destructor = reinterpret_cast<const void*>(record[6]);
  for (std::size_t i = 11; i < kClassWords; ++i) {
    ExpectWord(host, record[i], 0, where + " word " + std::to_string(i));
  }

  const auto* properties = reinterpret_cast<const std::uintptr_t*>(record[7]);
  const std::uintptr_t propertyCount = record[8];
  if (propertyCount > kMaxEntries) {
    Violation(host, where + " property count " + std::to_string(propertyCount) + " is not sane");
  } else if (propertyCount > 0 && properties == nullptr) {
    Violation(host, where + " has " + std::to_string(propertyCount) + " properties at nil");
  } else if (propertyCount > 0) {
    ReadProperties(host, properties, propertyCount, *c);
  }

  const std::size_t methodWords = EffectiveVersion(host) < 5.9 ? 3 : 4;
  c->methodRecordSize = methodWords * 4;  // 12 or 16, whatever the word size
  const auto* methods = reinterpret_cast<const std::uintptr_t*>(record[9]);
  c->methodTable = methods;
  const std::uintptr_t methodCount = record[10];
  if (methodCount > kMaxEntries) {
    Violation(host, where + " method count " + std::to_string(methodCount) + " is not sane");
  } else if (methodCount > 0 && methods == nullptr) {
    Violation(host, where + " has " + std::to_string(methodCount) + " methods at nil");
  } else if (methodCount > 0) {
    ReadMethods(host, methods, methodCount, *c);
  }

  // The host's answer: where the class's data lies inside each instance.
  c->instanceDataOffset = host.options.instanceDataOffset;
  record[4] = c->instanceDataOffset;

  host.registrations.push_back({Registration::Kind::kClass, c->name});
  for (const auto& seen : host.classes) {
    if (seen->name == c->name) {
      Violation(host, "class " + c->name + " is registered twice");
      return;
    }
  }
  host.classes.push_back(std::move(c));
}

void ReadGlobalMethodRecord(HostState& host, const std::uintptr_t* record) {
  if (record == nullptr) {
    Violation(host, "PluginRegisterMethod was given a nil record");
    return;
  }
  const std::string where = "global method #" + std::to_string(host.globals.size());
  auto method = ReadMethod(host, record, 4, where);
  if (!method) {
    host.registrations.push_back({Registration::Kind::kMethod, "(unreadable)"});
    return;
  }
  host.registrations.push_back({Registration::Kind::kMethod, method->declaration.name});
  for (const auto& seen : host.globals) {
    if (SameSignature(seen.declaration, method->declaration)) {
      Violation(host, where + " \"" + method->declarationText + "\" repeats \"" +
                          seen.declarationText + "\"");
    }
  }
  host.globals.push_back(std::move(*method));
}

}  // namespace detail
}  // namespace sim
