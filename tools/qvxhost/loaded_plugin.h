// One plug-in, loaded and registered the way the host does it, through the
// host simulator; or a ToolError (exit code 2) saying why that failed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "simulator/host_simulator.h"

namespace qvxhost {

struct LoadOptions {
  std::string pluginFile;  // empty: DefaultPluginFile()
  sim::Options host;       // the host's version and entries; plug-in file and entry call are ours
  double timeoutSeconds = 10;  // for loading plus the entry; 0: no limit
};

class LoadedPlugin {
 public:
  // Checks the file, loads it through the OS loader and runs its entry,
  // under the crash guard and the watchdog.
  explicit LoadedPlugin(LoadOptions options);
  ~LoadedPlugin();
  LoadedPlugin(const LoadedPlugin&) = delete;
  LoadedPlugin& operator=(const LoadedPlugin&) = delete;

  sim::Host& host() { return *host_; }
  // The plug-in file, as given or as found beside the tool.
  const std::string& file() const { return file_; }

  // The registered class `name`, or a plug-in error when it is missing.
  const sim::RegisteredClass& RequireClass(const std::string& name) const;
  // Stops with a plug-in error unless `owner` has a method `name` taking
  // exactly `parameters` and returning `result` (the simulator aborts on a
  // call whose types do not match the declaration).
  void RequireMethod(const std::string& owner, const std::vector<sim::RegisteredMethod>& methods,
                     const std::string& declaration) const;
  void RequireIntegerProperty(const sim::RegisteredClass& c, const std::string& name) const;

  // The simulator's balance check; a plug-in error listing every breach.
  void FinishOrFail();

 private:
  std::string file_;
  std::optional<sim::Host> host_;
};

// Every line of `lines` indented by two spaces.
std::string Indented(const std::string& lines);

// How a host version is shown: "2019", "5.8", "NaN".
std::string VersionText(double version);

}  // namespace qvxhost
