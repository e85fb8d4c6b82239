/*
 * Sorts a command's words into positionals and options, and converts option values to numbers or
 * delimiter bytes. The constructor parses everything in one pass against the caller's accepted
 * options and fills two members, which Has and Value then read. Values are stored as typed; the
 * free functions convert them when a caller passes them in. Bad input ends in UsageError, and the
 * code after such a call counts on it not returning.
 */
#include "tools/qvxhost/arguments.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tools/qvxhost/tool_error.h"

namespace qvxhost {
namespace {

// The result points into `accepted`, so it holds only while that vector is unchanged.
const KnownOption* FindKnown(const std::vector<KnownOption>& accepted, const std::string& name) {
  for (const KnownOption& option : accepted) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

const KnownOption* FindShort(const std::vector<KnownOption>& accepted, char name) {
  for (const KnownOption& option : accepted) {
    // A shortName of 0 means no short form, so a NUL character in a word must not match it.
    if (option.shortName != 0 && option.shortName == name) return &option;
  }
  return nullptr;
}

// 0.001, 10, 1e+06: as short as the number allows.
std::string ShortNumber(double number) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", number);
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Arguments::Arguments(const std::string& command, const std::vector<std::string>& words,
                     const std::vector<KnownOption>& accepted) {
  // An empty command: the options before any command.
  const std::string seeHelp = " (see qvxhost " + (command.empty() ? "" : command + " ") + "--help)";
  const std::string forCommand = command.empty() ? "" : " for " + command;
  // The first error is kept, not thrown at once: a --help later on the
  // line still wins over it.
  std::string firstError;
  const auto error = [&](const std::string& message) {
    if (firstError.empty()) firstError = message;
  };
  bool optionsEnded = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // A word like -5 is read as short options unless it follows -- or is taken as an option's
    // value.
    if (optionsEnded || word == "-" || word.empty() || word[0] != '-') {
      positionals_.push_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    if (word.rfind("--", 0) == 0) {
      std::string name = word.substr(2);
      std::optional<std::string> value;
      const std::size_t equals = name.find('=');
      // Only the first = splits: --a==b gives the value "=b". --a= gives an empty value, which
      // still counts as one.
      if (equals != std::string::npos) {
        value = name.substr(equals + 1);
        name.resize(equals);
      }
      const KnownOption* option = FindKnown(accepted, name);
      if (option == nullptr) {
        error("unknown option --" + name + forCommand + seeHelp);
        continue;
      }
      if (option->takesValue && !value) {
        if (i + 1 == words.size()) {
          error("--" + name + " needs a value" + seeHelp);
          continue;
        }
        // The next word is taken whatever it looks like, so a --help here becomes the value and
        // does not ask for help.
        value = words[++i];
      } else if (!option->takesValue && value) {
        error("--" + name + " takes no value" + seeHelp);
        continue;
      }
      // A repeated option keeps its last value.
      options_[name] = value;
      continue;
    }
    // One or more short options: flags bundle (-cq); one that takes a value
    // takes the rest of the word (-d,) or else the next word (-d ,).
    for (std::size_t k = 1; k < word.size(); ++k) {
      const KnownOption* option = FindShort(accepted, word[k]);
      if (option == nullptr) {
        error(std::string("unknown option -") + word[k] + forCommand + seeHelp);
        break;
      }
      if (!option->takesValue) {
        // Stored under the long name, so both spellings share one entry.
        options_[option->name] = std::nullopt;
        continue;
      }
      if (k + 1 < word.size()) {
        options_[option->name] = word.substr(k + 1);
      } else if (i + 1 < words.size()) {
        options_[option->name] = words[++i];
      } else {
        error(std::string("-") + word[k] + " needs a value" + seeHelp);
      }
      break;
    }
  }
  // Help counts only if `accepted` lists it. When it wins, the parse may be incomplete, so callers
  // should look at help before anything else.
  if (!firstError.empty() && !Has("help")) UsageError(firstError);
}

bool Arguments::Has(const std::string& option) const { return options_.count(option) > 0; }

// Gives nullopt for an absent option and for a flag alike; Has tells them apart.
std::optional<std::string> Arguments::Value(const std::string& option) const {
  const auto it = options_.find(option);
  if (it == options_.end()) return std::nullopt;
  return it->second;
}

double NumberOption(const std::string& option, const std::string& value, double low, double high) {
  // strtod sets errno on a range error but never clears it, so an old ERANGE would reject a good
  // number.
  errno = 0;
  char* end = nullptr;
  const double number = std::strtod(value.c_str(), &end);
  // Trailing characters, as in 12abc, leave `end` before the terminator. NaN is refused here
  // because both range comparisons below would be false for it.
  if (value.empty() || end == nullptr || *end != '\0' || errno == ERANGE || std::isnan(number)) {
    UsageError("--" + option + " needs a number, not '" + value + "'");
  }
  if (number < low || number > high) {
    UsageError("--" + option + " must lie between " + ShortNumber(low) + " and " +
               ShortNumber(high) + ", not " + value);
  }
  return number;
}

int WholeNumberOption(const std::string& option, const std::string& value, int low, int high) {
  // The int bounds keep the cast below from overflowing. 1e3 passes as 1000; 2.5 does not.
  const double number = NumberOption(option, value, low, high);
  if (number != std::floor(number)) {
    UsageError("--" + option + " needs a whole number, not '" + value + "'");
  }
  return static_cast<int>(number);
}

std::string UnescapeDelimiter(const std::string& typed) {
  std::string bytes;
  for (std::size_t i = 0; i < typed.size(); ++i) {
    if (typed[i] != '\\') {
      bytes += typed[i];
      continue;
    }
    if (i + 1 == typed.size()) {
      UsageError("--delimiter ends in a lone \\ (write \\\\ for a backslash)");
    }
    const char escape = typed[++i];
    switch (escape) {
      case 't':
        bytes += '\t';
        break;
      case 'n':
        bytes += '\n';
        break;
      case 'r':
        bytes += '\r';
        break;
      case '0':
        // The result may hold NUL bytes, so its length must come from size().
        bytes += '\0';
        break;
      case '\\':
        bytes += '\\';
        break;
      case 'x': {
        // The bounds tests give -1 for missing digits. For \x1F the byte is 1 * 16 + 15 = 31, and
        // i then rests on the F for the loop to step past.
        const int high = i + 1 < typed.size() ? HexDigit(typed[i + 1]) : -1;
        const int low = i + 2 < typed.size() ? HexDigit(typed[i + 2]) : -1;
        if (high < 0 || low < 0) UsageError("\\x in --delimiter needs two hex digits, as in \\x1F");
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default:
        UsageError(std::string("unknown escape \\") + escape +
                   " in --delimiter (write \\\\ for a backslash)");
    }
  }
  return bytes;
}

}  // namespace qvxhost
