/*
 * Turns what the host simulator recorded about a plug-in into a list of readable problems.
 * RegistrationProblems owns the list and hands it by reference to the helpers, which append to it
 * and never throw on a finding, so one call gathers several faults. Version problems come first,
 * then those of each class in order of first registration.
 */
#include "tools/qvxhost/registration_checks.h"

#include <cstdint>
#include <set>

namespace qvxhost {
namespace {

// A String property holds a pointer, so its size follows the build; every other type name counts
// as four bytes.
std::size_t FieldSize(const sim::RegisteredProperty& p) {
  return p.typeName == "String" ? sizeof(void*) : sizeof(std::int32_t);
}

void CheckInterfaceVersion(const sim::Host& host, std::vector<std::string>& problems) {
  const auto& versions = host.pluginVersions();
  if (versions.empty()) {
    problems.push_back("the plug-in never called RegisterPluginVersion");
    return;
  }
  // This adds to the loop below rather than replacing it: two calls that both register 8 give
  // three lines.
  if (versions.size() > 1) {
    problems.push_back("the plug-in called RegisterPluginVersion " +
                       std::to_string(versions.size()) + " times");
  }
  for (const std::int32_t v : versions) {
    if (v != kInterfaceVersion) {
      problems.push_back("the plug-in registered interface version " + std::to_string(v) +
                         ", not " + std::to_string(kInterfaceVersion));
    }
  }
}

// Two properties sharing bytes of the data block would overwrite each other.
void CheckPropertyOverlap(const sim::RegisteredClass& c, std::vector<std::string>& problems) {
  for (std::size_t i = 0; i < c.properties.size(); ++i) {
    for (std::size_t j = i + 1; j < c.properties.size(); ++j) {
      const auto& a = c.properties[i];
      const auto& b = c.properties[j];
      // Ranges are half-open, so touching fields pass: Integers at 0 and 4 are apart (0 + 4 <= 4),
      // at 0 and 2 they are not.
      const bool apart = a.fieldOffset + FieldSize(a) <= b.fieldOffset ||
                         b.fieldOffset + FieldSize(b) <= a.fieldOffset;
      if (!apart && a.name != b.name) {
        problems.push_back(c.name + "." + a.name + " (offset " + std::to_string(a.fieldOffset) +
                           ") and " + c.name + "." + b.name + " (offset " +
                           std::to_string(b.fieldOffset) + ") share bytes of the data block");
      }
    }
  }
}

// In the host language a property and a method cannot share a name.
void CheckNameClashes(const sim::RegisteredClass& c, std::vector<std::string>& problems) {
  std::set<std::string> methods;
  for (const auto& m : c.methods) methods.insert(m.declaration.name);
  for (const auto& p : c.properties) {
    if (methods.count(p.name) > 0) {
      problems.push_back(c.name + "." + p.name + " is both a property and a method");
    }
  }
}

}  // namespace

std::vector<std::string> RegistrationProblems(const sim::Host& host) {
  std::vector<std::string> problems;
  CheckInterfaceVersion(host, problems);
  if (host.registrations().empty()) {
    problems.push_back("the plug-in registered no class and no function");
  }
  std::set<std::string> checked;  // a class registered twice is read once
  for (const sim::Registration& r : host.registrations()) {
    // The kind is tested first, so a function's name never enters the set and cannot hide a class
    // of the same name.
    if (r.kind != sim::Registration::Kind::kClass || !checked.insert(r.name).second) continue;
    const sim::RegisteredClass* c = host.FindClass(r.name);
    if (c == nullptr) continue;
    CheckPropertyOverlap(*c, problems);
    CheckNameClashes(*c, problems);
  }
  return problems;
}

}  // namespace qvxhost
