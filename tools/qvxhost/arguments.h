// The command line of one qvxhost command: options (--name, --name VALUE or
// --name=VALUE) and positional arguments, checked against what the command
// accepts. "--" ends the options; "-" alone is a positional argument.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qvxhost {

struct KnownOption {
  std::string name;  // without the leading "--"
  bool takesValue = false;
};

class Arguments {
 public:
  // Throws a usage error naming the command for an unknown option, a
  // missing value or an option given twice. "-h" means "--help".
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
// their bytes, so "\r\n" can be given in any shell.
std::string UnescapeDelimiter(const std::string& typed);

}  // namespace qvxhost
