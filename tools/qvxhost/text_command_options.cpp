/*
 * Extends the shared host options with those for texts, then reads the parsed arguments back as an
 * encoding and an output style.
 */
#include "tools/qvxhost/text_command_options.h"

#include "tools/qvxhost/encoding_names.h"
#include "tools/qvxhost/host_options.h"

namespace qvxhost {

std::vector<KnownOption> TextCommandOptions() {
  std::vector<KnownOption> known = SharedHostOptions();
  known.push_back({"count", false, 'c'});
  known.push_back({"json"});
  known.push_back({"base64"});
  known.push_back({"show-encoding"});
  known.push_back({"quiet", false, 'q'});
  known.push_back({"help", false, 'h'});
  known.push_back({"delimiter", true, 'd'});
  known.push_back({"file", true, 'f'});
  known.push_back({"encoding", true});
  return known;
}

// Value is dereferenced only after Has has found the option, so a missing --encoding takes the
// default and never reaches ParseEncoding.
std::int32_t EncodingOption(const Arguments& arguments) {
  return arguments.Has("encoding") ? ParseEncoding(*arguments.Value("encoding")) : kEncodingUTF8;
}

OutputStyle OutputStyleFrom(const Arguments& arguments) {
  return {arguments.Has("json"), arguments.Has("show-encoding"), arguments.Has("base64")};
}

}  // namespace qvxhost
