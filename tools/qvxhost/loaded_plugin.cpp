/*
 * Takes a plug-in from a file name to a registered state in fixed steps: find the file, look at
 * its header, load it, check for its entry point, run the entry. A step that fails ends in
 * PluginError, so a constructed object has a host whose entry has run. The Require methods then
 * compare what was registered with what a command needs, and FinishOrFail turns the simulator's
 * closing report into an error.
 */
#include "tools/qvxhost/loaded_plugin.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "tools/qvxhost/crash_guard.h"
#include "tools/qvxhost/library_header.h"
#include "tools/qvxhost/plugin_location.h"
#include "tools/qvxhost/tool_error.h"
#include "tools/qvxhost/watchdog.h"

namespace qvxhost {
namespace {

// For a host older than 5.9 the plug-in hands over a 12-byte copy of its
// method table that nobody ever frees: the host keeps it for good. Once the
// plug-in is unloaded only this list still points at it, so a leak checker
// sees what the host would see: memory still held.
void KeepConvertedMethodTables(const sim::Host& host) {
  // The vector is allocated and never deleted, so its pointers stay reachable up to the end of the
  // process.
  static auto* const kept = new std::vector<const void*>;
  for (const sim::Registration& r : host.registrations()) {
    if (r.kind != sim::Registration::Kind::kClass) continue;
    const sim::RegisteredClass* c = host.FindClass(r.name);
    if (c != nullptr && c->methodRecordSize == 12) kept->push_back(c->methodTable);
  }
}

}  // namespace

// The indent follows each newline: "a\nb" becomes "  a\n  b".
std::string Indented(const std::string& lines) {
  std::string out = "  ";
  for (char c : lines) {
    out += c;
    if (c == '\n') out += "  ";
  }
  return out;
}

std::string VersionText(double version) {
  // NaN is spelled out here because printf's own text for it differs between C libraries.
  if (std::isnan(version)) return "NaN";
  char text[32];
  // %g drops trailing zeros and keeps six significant digits: 2019.0 gives "2019" and 2019.021
  // gives "2019.02".
  std::snprintf(text, sizeof text, "%g", version);
  return text;
}

LoadedPlugin::LoadedPlugin(LoadOptions options) {
  file_ = options.pluginFile.empty() ? DefaultPluginFile() : options.pluginFile;
  if (file_.empty()) {
    const std::string directory = ToolDirectory();
    PluginError(std::string("no plug-in found: there is no ") + PluginFileName() +
                " beside qvxhost (" +
                (directory.empty() ? "its folder cannot be told" : "in " + directory) +
                "), the only place qvxhost looks; name one with --plugin FILE");
  }
  // The first two cases have no break: they rely on PluginError not returning.
  switch (StateOf(file_)) {
    case FileState::kMissing:
      PluginError("plug-in not found: " + file_ + " does not exist");
    case FileState::kNotAFile:
      PluginError("not a plug-in: " + file_ + " is not a file");
    case FileState::kFile:
      break;
  }
  const std::string why = WhyNotLoadable(file_);
  if (!why.empty()) PluginError("not a plug-in: " + file_ + ": " + why);

  sim::Options host = options.host;
  host.pluginPath = file_;
  // The entry is held back so that a missing REALPluginMain can be told apart from a failed load,
  // and so that a crash in load-time code and one in the entry fall into different phases.
  host.callEntry = false;
  host.loadPlugin = true;
  // One limit for loading and the entry together, as --timeout says.
  Watchdog watchdog(options.timeoutSeconds, "loading " + file_);
  {
    Phase phase("loading " + file_ + " (its load-time code runs)");
    host_.emplace(host);
  }
  if (!host_->loaded()) {
    // The message is copied before the reset, which destroys the host it was asked from.
    const std::string error = host_->loadError();
    host_.reset();
    PluginError("cannot load " + file_ + ": " + error);
  }
  if (host_->Symbol("REALPluginMain") == nullptr) {
    host_.reset();
    PluginError("not a plug-in: " + file_ + " exports no REALPluginMain");
  }
  Phase phase("running REALPluginMain of " + file_);
  watchdog.Watch("loading and REALPluginMain of " + file_);
  host_->CallEntry();
}

LoadedPlugin::~LoadedPlugin() {
  if (!host_) return;
  Phase phase("unloading " + file_);
  // This has to run before the reset, as it reads the registrations through the host.
  KeepConvertedMethodTables(*host_);
  host_.reset();
}

const sim::RegisteredClass& LoadedPlugin::RequireClass(const std::string& name) const {
  const sim::RegisteredClass* c = host_->FindClass(name);
  if (c == nullptr) PluginError(file_ + " registers no class " + name);
  return *c;
}

// `owner` only goes in front of the declaration in the message, so it brings its own trailing
// space, as in "function ". The declaration must be well formed, since the parse result is used
// without a check; join passes constants.
void LoadedPlugin::RequireMethod(const std::string& owner,
                                 const std::vector<sim::RegisteredMethod>& methods,
                                 const std::string& declaration) const {
  const auto wanted = sim::ParseDeclaration(declaration);
  for (const sim::RegisteredMethod& m : methods) {
    if (m.declaration.name == wanted->name && m.declaration.parameters == wanted->parameters &&
        m.declaration.result == wanted->result) {
      return;
    }
  }
  PluginError(file_ + " registers no " + owner + declaration);
}

void LoadedPlugin::RequireIntegerProperty(const sim::RegisteredClass& c,
                                          const std::string& name) const {
  // All bits set is the accessor value that stands for the standard accessor; a property with a
  // getter of its own does not match.
  constexpr std::uintptr_t kStandard = ~static_cast<std::uintptr_t>(0);
  for (const sim::RegisteredProperty& p : c.properties) {
    if (p.name == name && p.typeName == "Integer" && p.readAccessor == kStandard) return;
  }
  PluginError(file_ + " registers no property " + c.name + "." + name +
              " as Integer with the standard accessor");
}

void LoadedPlugin::FinishOrFail() {
  const std::string report = host_->Finish();
  if (!report.empty()) PluginError("the plug-in broke the host contract:\n" + Indented(report));
}

}  // namespace qvxhost
