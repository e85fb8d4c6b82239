// Reads declarations in the host language:
//   Name
//   Name(param as type, ...)
// either optionally followed by " as type". Parameter names begin in lower
// case, type names are lower case; "name() as string" is a string array parameter. Whitespace
// between tokens is free, but "as" must stand apart from its neighbours.
#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "simulator/host_simulator.h"

namespace sim {
namespace {

struct Token {
  enum Kind { kWord, kOpen, kClose, kComma } kind;
  std::string text;
};

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Splits into words and punctuation; nullopt for any other character.
std::optional<std::vector<Token>> Tokenize(std::string_view text) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t') {
      ++i;
    } else if (c == '(') {
      tokens.push_back({Token::kOpen, "("});
      ++i;
    } else if (c == ')') {
      tokens.push_back({Token::kClose, ")"});
      ++i;
    } else if (c == ',') {
      tokens.push_back({Token::kComma, ","});
      ++i;
    } else if (IsWordChar(c)) {
      std::size_t end = i;
      while (end < text.size() && IsWordChar(text[end])) ++end;
      tokens.push_back({Token::kWord, std::string(text.substr(i, end - i))});
      i = end;
    } else {
      return std::nullopt;
    }
  }
  return tokens;
}

bool IsIdentifier(const std::string& word) {
  return !word.empty() &&
         (std::isalpha(static_cast<unsigned char>(word[0])) != 0 || word[0] == '_');
}

// Parameter names begin in lower case ("index", "stringArray").
bool IsParameterName(const std::string& word) {
  return IsIdentifier(word) && std::islower(static_cast<unsigned char>(word[0])) != 0;
}

std::optional<Type> ScalarType(const std::string& word) {
  if (word == "integer") return Type::kInteger;
  if (word == "boolean") return Type::kBoolean;
  if (word == "string") return Type::kString;
  return std::nullopt;
}

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  std::optional<Declaration> Parse() {
    Declaration d;
    if (!Word(d.name) || !IsIdentifier(d.name) || d.name == "as") return std::nullopt;
    if (Accept(Token::kOpen)) {
      if (!Accept(Token::kClose)) {
        do {
          if (!Parameter(d)) return std::nullopt;
        } while (Accept(Token::kComma));
        if (!Accept(Token::kClose)) return std::nullopt;
      }
    }
    if (AcceptWord("as")) {
      std::string type;
      if (!Word(type)) return std::nullopt;
      const auto result = ScalarType(type);
      if (!result) return std::nullopt;
      d.result = *result;
    }
    if (pos_ != tokens_.size()) return std::nullopt;
    return d;
  }

 private:
  bool Parameter(Declaration& d) {
    std::string name;
    if (!Word(name) || !IsParameterName(name) || name == "as") return false;
    for (const auto& seen : d.parameterNames) {
      if (seen == name) return false;
    }
    bool isArray = false;
    if (Accept(Token::kOpen)) {
      if (!Accept(Token::kClose)) return false;
      isArray = true;
    }
    if (!AcceptWord("as")) return false;
    std::string type;
    if (!Word(type)) return false;
    const auto scalar = ScalarType(type);
    if (!scalar) return false;
    // The only array the host passes to a plug-in here is a string array.
    if (isArray && *scalar != Type::kString) return false;
    d.parameterNames.push_back(name);
    d.parameters.push_back(isArray ? Type::kStringArray : *scalar);
    return true;
  }

  bool Accept(Token::Kind kind) {
    if (pos_ < tokens_.size() && tokens_[pos_].kind == kind) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool AcceptWord(const char* word) {
    if (pos_ < tokens_.size() && tokens_[pos_].kind == Token::kWord && tokens_[pos_].text == word) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool Word(std::string& out) {
    if (pos_ < tokens_.size() && tokens_[pos_].kind == Token::kWord) {
      out = tokens_[pos_++].text;
      return true;
    }
    return false;
  }

  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<Declaration> ParseDeclaration(std::string_view text) {
  auto tokens = Tokenize(text);
  if (!tokens || tokens->empty()) return std::nullopt;
  return Parser(std::move(*tokens)).Parse();
}

}  // namespace sim
