#include "tools/qvxhost/host_options.h"

#include <cmath>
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
  text += fourWords ? ": reads 16-byte method records (4 words)"
                    : ": reads 12-byte method records (3 words)";
  return text;
}

}  // namespace qvxhost
