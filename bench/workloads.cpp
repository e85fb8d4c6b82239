// Text generators. Each text is built from a small deterministic generator
// (splitmix64), so its bytes depend on nothing but the requested size.
#include "bench/workloads.h"

#include <cstdio>
#include <cstdlib>

namespace bench {
namespace {

class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [low, high].
  int Between(int low, int high) {
    return low + static_cast<int>(Next() % static_cast<std::uint64_t>(high - low + 1));
  }

 private:
  std::uint64_t state_;
};

void AppendWord(std::string& out, Random& random, int low, int high) {
  const int length = random.Between(low, high);
  for (int i = 0; i < length; ++i) out += static_cast<char>('a' + random.Between(0, 25));
}

void AppendNumber(std::string& out, Random& random, int maxDigits) {
  const int digits = random.Between(1, maxDigits);
  for (int i = 0; i < digits; ++i) out += static_cast<char>('0' + random.Between(0, 9));
}

// Rows of eight fields (numbers, words, decimals) separated by ',' and
// ended by '\n': about one comma every seven bytes.
std::string MakeCsv(std::size_t bytes) {
  Random random(1);
  std::string out;
  out.reserve(bytes + 64);
  while (out.size() < bytes) {
    for (int field = 0; field < 8; ++field) {
      if (field > 0) out += ',';
      switch (random.Between(0, 2)) {
        case 0:
          AppendNumber(out, random, 6);
          break;
        case 1:
          AppendWord(out, random, 3, 10);
          break;
        default:
          AppendNumber(out, random, 4);
          out += '.';
          AppendNumber(out, random, 2);
      }
    }
    out += '\n';
  }
  out.resize(bytes);
  return out;
}

// Lines of 10 to 110 printable bytes ended by "\r\n"; '\r' occurs nowhere
// else, '\n' nowhere else either.
std::string MakeLines(std::size_t bytes) {
  Random random(2);
  std::string out;
  out.reserve(bytes + 128);
  while (out.size() < bytes) {
    const int length = random.Between(10, 110);
    for (int i = 0; i < length; ++i) out += static_cast<char>(random.Between(0x20, 0x7E));
    out += "\r\n";
  }
  out.resize(bytes);
  return out;
}

// Words, numbers and punctuation, with `marker` between passages of 48 to
// 80 KiB. The marker starts with 'e', the commonest letter of the filler,
// so a scan that stops at each candidate first byte stops often; its other
// bytes ('-', ':') never occur in the filler.
std::string MakeProse(std::size_t bytes, std::string_view marker) {
  Random random(3);
  std::string out;
  out.reserve(bytes + 128);
  std::size_t nextMarker = static_cast<std::size_t>(random.Between(48, 80)) * 1024;
  while (out.size() < bytes) {
    if (out.size() >= nextMarker) {
      out += marker;
      nextMarker = out.size() + static_cast<std::size_t>(random.Between(48, 80)) * 1024;
      continue;
    }
    // Letters weighted roughly like English: 'e' is one letter in eight.
    static constexpr char kLetters[] =
        "eeeeeeeettttttaaaaaoooooiiiiinnnnnsssshhhhrrrrddllcumwfgypbvkjxqz";
    const int length = random.Between(1, 9);
    if (random.Between(0, 15) == 0) {
      AppendNumber(out, random, 5);
    } else {
      for (int i = 0; i < length; ++i) {
        out += kLetters[random.Between(0, static_cast<int>(sizeof kLetters) - 2)];
      }
    }
    const int after = random.Between(0, 19);
    out += after == 0 ? ", " : after == 1 ? ". " : " ";
  }
  out.resize(bytes);
  return out;
}

// Host strings keep their text one byte after the start of their storage,
// so the simulator's copies start one byte past an allocation. The texts
// here do too: every split, the plug-in's and the anchors', then reads with
// the same alignment.
std::string WithStorageByte(std::string text) { return '\x01' + std::move(text); }
std::string_view Text(const std::string& stored) { return std::string_view(stored).substr(1); }

Workload Make(std::string name, std::string_view text, std::string delimiter) {
  Workload w{std::move(name), text, std::move(delimiter), {}};
  w.expected = ExpectedBoundaries(w.text, w.delimiter);
  return w;
}

}  // namespace

std::vector<std::int32_t> ExpectedBoundaries(std::string_view text, std::string_view delimiter) {
  std::vector<std::int32_t> boundaries{0};
  for (std::size_t at = text.find(delimiter); at != std::string_view::npos;
       at = text.find(delimiter, at + delimiter.size())) {
    boundaries.push_back(static_cast<std::int32_t>(at));
  }
  boundaries.push_back(static_cast<std::int32_t>(text.size()));
  return boundaries;
}

WorkloadSet::WorkloadSet(std::size_t textBytes) {
  if (textBytes < 4096 || textBytes > 1024u * 1024 * 1024) {
    std::fprintf(stderr, "split_bench: text size %zu is outside 4 KiB .. 1 GiB\n", textBytes);
    std::exit(2);
  }
  static constexpr std::string_view kMarker = "end-of-record:16";
  csv_ = WithStorageByte(MakeCsv(textBytes));
  lines_ = WithStorageByte(MakeLines(textBytes));
  prose_ = WithStorageByte(MakeProse(textBytes, kMarker));
  shortLine_ = WithStorageByte(csv_.substr(1, 100));
  large_.push_back(Make("csv_comma", Text(csv_), ","));
  large_.push_back(Make("lines_crlf", Text(lines_), "\r\n"));
  large_.push_back(Make("rare16", Text(prose_), std::string(kMarker)));
  // The CSV text holds no tab: a scan from end to end that stores nothing.
  large_.push_back(Make("none_tab", Text(csv_), "\t"));
  small_ = Make("small100_comma", Text(shortLine_), ",");
}

}  // namespace bench
