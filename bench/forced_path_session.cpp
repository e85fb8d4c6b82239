#include "bench/forced_path_session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/failures.h"
#include "bench/large_pages.h"
#include "simulator/process_environment.h"
#include "simulator/string_pruning.h"

namespace bench {
namespace {

constexpr const char* kSplitDeclaration =
    "Split(searchin as string, searchfor as string) as boolean";

// Texts from this size on are copied for one workload at a time.
constexpr std::size_t kLargeStringBytes = 1024 * 1024;

std::unique_ptr<ForcedPathSession> current;
int sessionsMade = 0;

// A path forced through the environment only takes effect on a fresh load:
// insist that the library really went away with its Host. `loadedFrom` is
// the path as the OS loader was given it.
void CheckUnloaded(const std::string& loadedFrom) {
  if (sim::StillLoaded(loadedFrom)) {
    Die(loadedFrom +
        " stayed loaded after its host was destroyed; QVX_SEARCH_PATH would be ignored");
  }
}

}  // namespace

const sim::RegisteredMethod* SplitQVXMethod(const sim::Host& host, const char* declaration) {
  const sim::RegisteredClass* split = host.FindClass("SplitQVX");
  if (!split) return nullptr;
  for (const sim::RegisteredMethod& method : split->methods) {
    if (method.declarationText == declaration) return &method;
  }
  return nullptr;
}

std::string PluginFile() {
  if (const char* chosen = std::getenv("QVX_PLUGIN")) return chosen;
  return QVX_BENCH_PLUGIN_FILE;
}

ForcedPathSession::ForcedPathSession(std::string path)
    : path_(std::move(path)), serial_(++sessionsMade) {
  sim::SetSearchPathVariable(path_);
  sim::Options options;
  options.pluginPath = PluginFile();
  host_ = std::make_unique<sim::Host>(options);
  if (!host_->loaded()) Die("cannot load the plug-in: " + host_->loadError());
  const sim::RegisteredMethod* split = SplitQVXMethod(*host_, kSplitDeclaration);
  if (!split) Die(std::string("the plug-in registered no SplitQVX method ") + kSplitDeclaration);
  split_ = reinterpret_cast<SplitFunction>(const_cast<void*>(split->function));
  object_ = &host_->New("SplitQVX");
}

ForcedPathSession::~ForcedPathSession() {
  const std::string problems = host_->Finish();
  if (!problems.empty()) {
    RecordFailure("the host's balance check after the " + label() + " runs:\n" + problems);
  }
  const std::string loadedFrom = host_->pluginPath();
  host_.reset();
  CheckUnloaded(loadedFrom);
}

std::pair<sim::HostStr, sim::HostStr> ForcedPathSession::Strings(std::string_view text,
                                                                 std::string_view delimiter) {
  return {String(text), String(delimiter)};
}

sim::HostStr ForcedPathSession::String(std::string_view bytes) {
  const auto key = std::make_pair(bytes.data(), bytes.size());
  if (const auto it = strings_.find(key); it != strings_.end()) return it->second;
  if (bytes.size() >= kLargeStringBytes) {
    for (auto it = strings_.begin(); it != strings_.end();) {
      if (it->first.second < kLargeStringBytes) {
        ++it;
        continue;
      }
      host_->Release(it->second);
      it = strings_.erase(it);
    }
    // The instance may still hold the last text it split; what is dead goes.
    sim::ForgetDeadStrings();
  }
  const sim::HostStr made = host_->NewString(bytes, sim::kEncodingASCII);
  // The plug-in's rows read this copy: on 2 MiB pages as the anchors' text.
  if (bytes.size() >= kLargeStringBytes) {
    OnLargePages(made->storage, static_cast<std::size_t>(made->length) + 1);
  }
  return strings_.emplace(key, made).first->second;
}

// The data block's layout, pointer-sized words: boundaries, SearchInString,
// SearchForString, a reserved word, then Count (int32) and Encoding.
std::span<const std::int32_t> BoundariesOf(const sim::Object& object) {
  const std::int32_t* table = nullptr;
  std::memcpy(&table, object.data(), sizeof table);
  const std::int32_t count = CountOf(object);
  if (!table || count < 0) return {};
  return {table, static_cast<std::size_t>(count) + 1};
}

std::int32_t CountOf(const sim::Object& object) {
  std::int32_t count = 0;
  std::memcpy(&count, object.data() + 4 * sizeof(void*), sizeof count);
  return count;
}

std::span<const std::int32_t> ForcedPathSession::Boundaries() const {
  return BoundariesOf(*object_);
}

std::int32_t ForcedPathSession::Count() const { return CountOf(*object_); }

ForcedPathSession& SessionFor(const std::string& path) {
  if (current && current->path() == path) return *current;
  EndSession();
  current = std::make_unique<ForcedPathSession>(path);
  return *current;
}

void EndSession() { current.reset(); }

}  // namespace bench
