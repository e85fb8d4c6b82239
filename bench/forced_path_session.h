// The built plug-in, loaded through the host simulator with one search path
// forced (or none: the path the plug-in dispatches to itself), and a
// SplitQVX instance to split with.
//
// The plug-in reads QVX_SEARCH_PATH once per load, and only one simulated
// host may exist at a time, so each path gets a Host of its own: the
// previous one is checked, destroyed and its library unloaded before the
// variable is set and the next one is made.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "simulator/host_simulator.h"

namespace bench {

// "Split(searchin as string, searchfor as string) as boolean" as the host
// calls it: the address it registered, with the instance first. The result
// is read as the one byte a C bool is.
using SplitFunction = unsigned char(SIM_CDECL*)(unsigned char* instance, sim::HostStr text,
                                                sim::HostStr delimiter);

class ForcedPathSession {
 public:
  // Loads the plug-in with QVX_SEARCH_PATH=`path` (unset when `path` is
  // empty: the plug-in chooses) and makes one SplitQVX. Exits the process
  // with a message when either fails.
  explicit ForcedPathSession(std::string path);
  // Runs the host's balance check; a problem is recorded as a failure.
  ~ForcedPathSession();
  ForcedPathSession(const ForcedPathSession&) = delete;
  ForcedPathSession& operator=(const ForcedPathSession&) = delete;

  const std::string& path() const { return path_; }
  // The path's name for messages: "dispatched" for the plug-in's own choice.
  std::string label() const { return path_.empty() ? "dispatched" : path_; }
  // Numbers the sessions of a run from 1: what a benchmark keeps from one
  // session (host strings, arrays) is stale once the number changes.
  int serial() const { return serial_; }
  sim::Host& host() { return *host_; }
  sim::Object& object() { return *object_; }
  unsigned char* instance() const { return object_->instance(); }
  SplitFunction split() const { return split_; }

  // Host strings holding `text` and `delimiter`, made on first request and
  // kept (they are copied once, outside any timed region). One copy per
  // distinct string; a large text asked for gives up the copy of the large
  // text before it: the workloads use their texts one after another, and a
  // 32-bit process cannot hold copies of them all.
  std::pair<sim::HostStr, sim::HostStr> Strings(std::string_view text, std::string_view delimiter);

  // What the last split stored, read from the instance's data block: the
  // table behind its first word (boundaries), Count entries plus the
  // closing one. Empty when there is no table.
  std::span<const std::int32_t> Boundaries() const;
  std::int32_t Count() const;

 private:
  std::string path_;
  int serial_ = 0;
  std::unique_ptr<sim::Host> host_;
  sim::Object* object_ = nullptr;
  SplitFunction split_ = nullptr;
  // Keyed by where the bytes are and how many: the size sweep's texts are
  // prefixes of one text.
  std::map<std::pair<const char*, std::size_t>, sim::HostStr> strings_;
  sim::HostStr String(std::string_view bytes);
};

// The one live session, for `path`: the current one when it has that path,
// else a new one after the current one is gone.
ForcedPathSession& SessionFor(const std::string& path);
// Ends the current session, if any.
void EndSession();

// What the last split of `object` (a SplitQVX) stored, read from its data
// block: the table behind its first word, Count entries plus the closing
// one (empty when there is no table), and Count.
std::span<const std::int32_t> BoundariesOf(const sim::Object& object);
std::int32_t CountOf(const sim::Object& object);

// The SplitQVX method `host`'s plug-in registered with exactly
// `declaration`, or nil.
const sim::RegisteredMethod* SplitQVXMethod(const sim::Host& host, const char* declaration);

// The plug-in file the sessions load.
std::string PluginFile();

}  // namespace bench
