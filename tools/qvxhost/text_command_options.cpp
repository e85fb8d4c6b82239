#include "tools/qvxhost/text_command_options.h"

#include "tools/qvxhost/encoding_names.h"
#include "tools/qvxhost/host_options.h"

namespace qvxhost {

std::vector<KnownOption> TextCommandOptions() {
  std::vector<KnownOption> known = SharedHostOptions();
  for (const char* flag : {"count", "json", "show-encoding", "quiet", "help"}) {
    known.push_back({flag});
  }
  known.push_back({"delimiter", true});
  known.push_back({"file", true});
  known.push_back({"encoding", true});
  return known;
}

std::int32_t EncodingOption(const Arguments& arguments) {
  return arguments.Has("encoding") ? ParseEncoding(*arguments.Value("encoding")) : kEncodingUTF8;
}

OutputStyle OutputStyleFrom(const Arguments& arguments) {
  return {arguments.Has("json"), arguments.Has("show-encoding")};
}

}  // namespace qvxhost
