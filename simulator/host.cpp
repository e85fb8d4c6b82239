// The Host's life: loading the plug-in and calling its entry, answering
// questions about what happened, and the balance check at the end.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "simulator/allocation_interposer.h"
#include "simulator/host_state.h"

namespace sim {

Options HostAtVersion(double version) {
  Options options;
  options.version = version;
  return options;
}

// Only this one name is refused: ResolveEntry looks it up in missingEntries and answers nil, while
// the other ten entries still resolve.
Options HostWithoutVersionEntry() {
  Options options;
  options.missingEntries.insert("REALGetRBVersion");
  return options;
}

// Each refused ask is still counted, because ResolveEntry updates its tally before it looks at
// missingEntries.
Options HostWithNoEntries() {
  Options options;
  for (const char* name : kEntryNames) options.missingEntries.insert(name);
  return options;
}

// A plug-in that fails to load does not abort: the constructor returns early, loaded() stays false
// and loadError() holds the reason.
Host::Host(Options options) : state_(std::make_unique<State>()) {
  if (detail::CurrentHost() != nullptr) {
    detail::Fatal("a second Host was made while another is alive (one at a time)");
  }
  state_->options = std::move(options);
  // Must come before the load and CallEntry: the entries take no context and reach this state only
  // through the process-wide pointer. It also precedes the loadPlugin return, so entries got from
  // Resolve work without a plug-in.
  detail::SetCurrentHost(state_.get());
  if (!state_->options.loadPlugin) {
    state_->loadError = "the plug-in was not loaded (Options.loadPlugin is false)";
    return;
  }
  const std::string path = detail::ChoosePluginPath(state_->options);
  if (!detail::LoadPlugin(path, state_->library, state_->loadError)) return;
  if (state_->options.callEntry) CallEntry();
}

Host::~Host() {
  // Runs before the unload, since an object's destructor slot points at code inside the plug-in.
  for (auto& object : state_->objects) object->Destroy();
  // Unload while this Host is still current: entries the plug-in calls from
  // its static destructors are still recorded, and shown below.
  detail::UnloadPlugin(state_->library);
  if (state_->finished && state_->violations.size() > state_->violationsReported) {
    for (std::size_t i = state_->violationsReported; i < state_->violations.size(); ++i) {
      std::fprintf(stderr, "host simulator (after Finish): %s\n", state_->violations[i].c_str());
    }
  }
  // Cleared last; an entry called from here on finds no Host and aborts with a message.
  detail::SetCurrentHost(nullptr);
}

bool Host::loaded() const { return state_->library.handle != nullptr; }
const std::string& Host::loadError() const { return state_->loadError; }
const std::string& Host::pluginPath() const { return state_->library.path; }

void Host::CallEntry() {
  if (!loaded()) detail::Fatal("CallEntry without a loaded plug-in: " + state_->loadError);
  void* entry = Symbol("REALPluginMain");
  if (entry == nullptr) {
    // Recorded as a violation, not fatal, so the next Finish reports it.
    detail::Violation(*state_, "the plug-in exports no REALPluginMain");
    return;
  }
  using PluginMain = void(SIM_CDECL*)(detail::Resolver);
  reinterpret_cast<PluginMain>(entry)(detail::ResolverFunction());
}

void* Host::Symbol(const char* name) const { return detail::PluginSymbol(state_->library, name); }

void* Host::Resolve(const char* name) { return detail::ResolveEntry(*state_, name); }

int Host::AskCount(const std::string& entry) const {
  std::lock_guard<std::mutex> hold(state_->asksMutex);
  const auto it = state_->asks.find(entry);
  return it == state_->asks.end() ? 0 : it->second;
}

int Host::TotalAsks() const {
  std::lock_guard<std::mutex> hold(state_->asksMutex);
  int total = 0;
  for (const auto& [name, count] : state_->asks) total += count;
  return total;
}

// Zeroes the counts but keeps the names, which AskCount cannot tell apart from a name never asked.
void Host::ResetAskCounts() {
  std::lock_guard<std::mutex> hold(state_->asksMutex);
  for (auto& [name, count] : state_->asks) count = 0;
}

const std::vector<std::int32_t>& Host::pluginVersions() const { return state_->pluginVersions; }
const std::vector<Registration>& Host::registrations() const { return state_->registrations; }

const RegisteredClass* Host::FindClass(const std::string& name) const {
  for (const auto& c : state_->classes) {
    if (c->name == name) return c.get();
  }
  return nullptr;
}

const std::vector<RegisteredMethod>& Host::globalMethods() const { return state_->globals; }

// The result points into the globals vector, so a later registration that grows it can leave the
// pointer dangling. The first match wins when a name was registered twice.
const RegisteredMethod* Host::FindGlobal(const std::string& name) const {
  for (const auto& method : state_->globals) {
    if (method.declaration.name == name) return &method;
  }
  return nullptr;
}

const std::vector<std::string>& Host::violations() const { return state_->violations; }

void Host::FailBuildStringCall(int nth) {
  if (nth < 1) detail::Fatal("FailBuildStringCall(" + std::to_string(nth) + "): nth counts from 1");
  std::lock_guard<std::mutex> hold(state_->failingMutex);
  // Turns "nth from now" into an absolute call number. After 5 calls, nth = 2 stores 7, the number
  // REALBuildString gives the second call from now.
  state_->failingBuildCalls.insert(state_->buildCalls.load(std::memory_order_relaxed) + nth);
  // Lets REALBuildString skip the mutex while no failure is planned; the release store pairs with
  // its acquire load.
  state_->failingBuildCount.store(state_->failingBuildCalls.size(), std::memory_order_release);
}

int Host::BuildStringCalls() const { return state_->buildCalls.load(std::memory_order_relaxed); }
int Host::LockCalls() const { return state_->strings.Calls(detail::StringLedger::Call::kLock); }
int Host::UnlockCalls() const { return state_->strings.Calls(detail::StringLedger::Call::kUnlock); }

// Everything the host side holds is given up first, so that ReportStrings then sees only
// references nobody settled.
std::string Host::Finish() {
  for (auto& object : state_->objects) object->Destroy();
  detail::FreeArrays(*state_);
  detail::DropTestReferences(*state_);
  state_->finished = true;

  std::vector<std::string> lines;
  detail::ReportStrings(*state_, lines);
  // Starts after the violations an earlier Finish returned: with 5 recorded and 3 reported, only
  // indexes 3 and 4 are added.
  for (std::size_t i = state_->violationsReported; i < state_->violations.size(); ++i) {
    lines.push_back(state_->violations[i]);
  }
  state_->violationsReported = state_->violations.size();

  std::string report;
  for (const auto& line : lines) {
    if (!report.empty()) report += '\n';
    report += line;
  }
  return report;
}

void Host::DropFinished() {
  if (!state_->finished) detail::Fatal("DropFinished before a Finish");
  detail::HostState& host = *state_;
  // Strings not marked dead stay, so a leaked one keeps its ledger entry.
  host.strings.EraseIf([](const StringEntry& entry) { return entry.dead; });
  std::erase_if(host.arrays, [](const auto& a) { return !a.second->alive; });
  // Finish destroyed every object; their blocks go with them.
  std::erase_if(host.objects, [](const auto& o) { return !o->alive(); });
  // Blocks are cleared all together, so a single object made since Finish keeps every block.
  if (host.objects.empty()) host.blocks.clear();
  // Removes only the reported prefix. With 5 violations and 3 reported, the last 2 move to the
  // front, and the zeroed counter lets the next Finish return them.
  host.violations.erase(
      host.violations.begin(),
      host.violations.begin() + static_cast<std::ptrdiff_t>(host.violationsReported));
  host.violationsReported = 0;
  if (allocationsIntercepted()) detail::ClearAllocationLog();
}

}  // namespace sim
