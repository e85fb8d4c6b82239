// The command line of one qvxhost command, read the way getopt_long reads
// one: options (--name, --name VALUE, --name=VALUE, and for the common ones
// -x, -x VALUE, -xVALUE, with flags bundled as -cq) and positional
// arguments, in any order. "--" ends the options; "-" alone is a positional
// argument. An option given again takes its last value.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qvxhost {

struct KnownOption {
  std::string name;  // without the leading "--"
  bool takesValue = false;
  char shortName = 0;  // -d for --delimiter; 0: none
};

class Arguments {
 public:
  // Throws a usage error naming the command for an unknown option or a
  // missing value, unless --help (or -h) is among the options: then the
  // command line asks for help, whatever else it holds.
  Arguments(const std::string& command, const std::vector<std::string>& words,
            const std::vector<KnownOption>& accepted);

  bool Has(const std::string& option) const;
  std::optional<std::string> Value(const std::string& option) const;
  const std::vector<std::string>& positionals() const { return positionals_; }

 private:
  std::map<std::string, std::optional<std::string>> options_;
  std::vector<std::string> positionals_;
};

// A number from an option value; a usage error naming the option when it
// is not one, or lies outside [low, high].
double NumberOption(const std::string& option, const std::string& value, double low, double high);
// The same for a count: a usage error also when the number has a fraction.
int WholeNumberOption(const std::string& option, const std::string& value, int low, int high);

// A delimiter as typed: the C escapes \t \n \r \0 \\ and \xHH stand for
// their bytes, so "\r\n" can be given in any shell. Any other backslash,
// a trailing one too, is a usage error.
std::string UnescapeDelimiter(const std::string& typed);

}  // namespace qvxhost
