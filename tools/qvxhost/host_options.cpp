#include "tools/qvxhost/host_options.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "tools/qvxhost/tool_error.h"

namespace qvxhost {
namespace {

// The host version at which class method records grew from 3 to 4 words.
constexpr double kFourWordRecordsSince = 5.9;

bool LacksVersionEntry(const sim::Options& host) {
  return host.missingEntries.count("REALGetRBVersion") > 0;
}

}  // namespace

std::vector<KnownOption> SharedHostOptions() {
  return {{"plugin", true}, {"host-version", true}, {"timeout", true}};
}

LoadOptions LoadOptionsFrom(const Arguments& arguments, const std::string& pluginFile) {
  LoadOptions options;
  options.pluginFile = pluginFile.empty() ? arguments.Value("plugin").value_or("") : pluginFile;
  if (const auto version = arguments.Value("host-version")) {
    if (*version == "none") {
      options.host = sim::HostWithoutVersionEntry();
    } else if (*version == "nan" || *version == "NaN") {
      options.host = sim::HostAtVersion(std::numeric_limits<double>::quiet_NaN());
    } else {
      options.host = sim::HostAtVersion(NumberOption("host-version", *version, 0, 1e6));
    }
  }
  if (const auto timeout = arguments.Value("timeout")) {
    options.timeoutSeconds = NumberOption("timeout", *timeout, 0, 86400);
  }
  return options;
}

std::string HostDescription(const sim::Options& host) {
  const bool noEntry = LacksVersionEntry(host);
  // NaN is not below 5.9; a host without the version entry counts as 0.
  const double version = noEntry ? 0.0 : host.version;
  const bool fourWords = !(version < kFourWordRecordsSince);
  std::string text = noEntry ? "without REALGetRBVersion (counts as version 0)"
                             : "version " + VersionText(host.version);
  if (!noEntry && std::isnan(host.version)) text += " (not below 5.9)";
  return text + ": reads " + MethodRecordText(fourWords ? 4 : 3) + " method records";
}

std::string MethodRecordText(std::size_t words) {
  // The words are pointer-sized: 4 bytes in a 32-bit build, 8 in a 64-bit
  // one, and qvxhost only loads plug-ins of its own build.
  return std::to_string(words * sizeof(std::uintptr_t)) + "-byte (" + std::to_string(words) +
         " words)";
}

}  // namespace qvxhost
