#include "tools/qvxhost/bench_texts.h"

#include <cstdint>

namespace qvxhost {
namespace {

// splitmix64: small, fast, and the same on every compiler.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int Between(int low, int high) {
    return low + static_cast<int>(Next() % static_cast<std::uint64_t>(high - low + 1));
  }

 private:
  std::uint64_t state_;
};

void AppendWord(std::string& out, Random& random) {
  const int length = random.Between(2, 9);
  for (int i = 0; i < length; ++i) out += static_cast<char>('a' + random.Between(0, 25));
}

std::string MakeCsv(std::size_t bytes) {
  Random random(11);
  std::string out;
  out.reserve(bytes + 64);
  while (out.size() < bytes) {
    for (int field = 0; field < 8; ++field) {
      if (field > 0) out += ',';
      if (random.Between(0, 1) == 0) {
        AppendWord(out, random);
      } else {
        const int digits = random.Between(1, 6);
        for (int i = 0; i < digits; ++i) out += static_cast<char>('0' + random.Between(0, 9));
      }
    }
    out += '\n';
  }
  out.resize(bytes);
  return out;
}

std::string MakeLines(std::size_t bytes) {
  Random random(12);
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

// Prose: words and spaces in lines of about 70 bytes ended by '\n'.
std::string MakeProse(std::size_t bytes, std::uint64_t seed, const std::string& insert,
                      std::size_t insertEvery) {
  Random random(seed);
  std::string out;
  out.reserve(bytes + 128);
  std::size_t nextInsert = insertEvery;
  while (out.size() < bytes) {
    std::size_t line = 0;
    while (line < 70) {
      const std::size_t before = out.size();
      AppendWord(out, random);
      out += random.Between(0, 15) == 0 ? ", " : " ";
      line += out.size() - before;
    }
    out.back() = '\n';
    if (insertEvery > 0 && out.size() >= nextInsert) {
      out += insert;
      nextInsert += insertEvery;
    }
  }
  out.resize(bytes);
  return out;
}

const char kBoundary[] = "\n--boundary-7f3a9c41--\n";

std::string MakeRare(std::size_t bytes) { return MakeProse(bytes, 13, kBoundary, 64 * 1024); }
std::string MakeNone(std::size_t bytes) { return MakeProse(bytes, 14, "", 0); }

}  // namespace

const std::vector<BenchWorkload>& BenchWorkloads() {
  static const std::vector<BenchWorkload> workloads = {
      {"csv", "CSV rows, split at every comma", ",", MakeCsv},
      {"lines", "text lines, split at every CRLF", "\r\n", MakeLines},
      {"rare", "prose with a rare 23-byte boundary", kBoundary, MakeRare},
      {"none", "prose without the delimiter", "|", MakeNone},
  };
  return workloads;
}

}  // namespace qvxhost
