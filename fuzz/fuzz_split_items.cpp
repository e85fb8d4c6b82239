// Fuzzes sequences of SplitQVX calls through the host simulator, which
// loads the built plug-in library: splits with one and two arguments, the
// host writing Count, Encoding, SearchInString and SearchForString between
// the split and the items, items at any index, Clear, Close and new
// instances. Every result is checked against the oracle; every text is a
// guarded string, so a read past its end faults; every input ends with
// both balance checks.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/plugin_pin.h"
#include "fuzz/reference_model.h"
#include "simulator/host_simulator.h"

namespace {

using oracle::Text;
using sim::Arg;

struct PoolString {
  Text bytes;
  sim::HostStr string = nullptr;
  std::int32_t encoding = 0;
};

[[noreturn]] void Mismatch(const std::string& what, const Text& got, const Text& want) {
  std::fprintf(stderr, "fuzz_split_items: %s: got %s, want %s\n", what.c_str(),
               got ? ("'" + *got + "'").c_str() : "nil",
               want ? ("'" + *want + "'").c_str() : "nil");
  std::abort();
}

// `what` and `after` only make the message: nothing is built while the
// check holds.
void Expect(bool ok, const char* what, const char* after = "") {
  if (ok) return;
  std::fprintf(stderr, "fuzz_split_items: %s%s\n", what, after);
  std::abort();
}

// Appends `times` copies of `piece` to `bytes`, doubling what is already
// repeated rather than appending piece by piece, in one allocation.
void Repeat(std::string& bytes, const std::string& piece, std::size_t times) {
  const std::size_t from = bytes.size();
  const std::size_t total = piece.size() * times;
  bytes.reserve(from + total);
  bytes += piece;
  while (bytes.size() - from < total) {
    const std::size_t done = bytes.size() - from;
    bytes.append(bytes, from, std::min(done, total - done));
  }
}

class Session {
 public:
  Session(sim::Host& host, FuzzedDataProvider& in) : host_(host), in_(in) {
    const int strings = in_.ConsumeIntegralInRange<int>(1, 6);
    pool_.reserve(static_cast<std::size_t>(strings) + 1);
    pool_.push_back(PoolString{});  // nil
    for (int i = 0; i < strings; ++i) {
      PoolString p;
      p.bytes = in_.ConsumeRandomLengthString(64);
      // Now and then a piece repeated: texts long and dense enough that the
      // table grows, once or several times.
      if (in_.ConsumeIntegralInRange<int>(0, 7) == 0) {
        const std::string piece = in_.ConsumeRandomLengthString(8);
        Repeat(*p.bytes, piece, static_cast<std::size_t>(in_.ConsumeIntegralInRange<int>(1, 3000)));
      }
      p.encoding = in_.ConsumeIntegral<std::int32_t>();
      p.string = host_.NewGuardedString(*p.bytes, p.encoding);
      pool_.push_back(std::move(p));
    }
    object_ = &host_.New("SplitQVX");
  }

  void Run() {
    while (in_.remaining_bytes() > 0) Step();
  }

 private:
  std::size_t AnyIndex() { return in_.ConsumeIntegralInRange<std::size_t>(0, pool_.size() - 1); }
  const PoolString& AnyString() { return pool_[AnyIndex()]; }

  void CheckCount(const char* after) {
    Expect(object_->GetInteger("Count") == model_->count, "Count after ", after);
  }

  // The oracle's instance after a split of pool string `text` by pool
  // string `delimiter` (kSpace: the one-argument split). A split depends on
  // nothing else, and sequences split the same few pairs again and again:
  // each pair is worked out once per input, and shared until a host write
  // changes the instance (Model()).
  static constexpr std::size_t kSpace = ~std::size_t{0};
  void ModelSplit(std::size_t text, std::size_t delimiter) {
    auto& split = splits_[{text, delimiter}];
    if (!split) {
      const PoolString& t = pool_[text];
      split = std::make_shared<oracle::Instance>();
      split->Split(t.bytes, delimiter == kSpace ? Text(" ") : pool_[delimiter].bytes, t.encoding);
    }
    model_ = split;
  }

  // The instance for a change: a copy of its own if a split shares it.
  oracle::Instance& Model() {
    if (model_.use_count() > 1) model_ = std::make_shared<oracle::Instance>(*model_);
    return *model_;
  }

  void Step() {
    switch (in_.ConsumeIntegralInRange<int>(0, 10)) {
      case 0:
      case 1: {
        const std::size_t text = AnyIndex();
        const std::size_t delimiter = AnyIndex();
        Expect(object_
                   ->Call("Split",
                          {Arg::String(pool_[text].string), Arg::String(pool_[delimiter].string)})
                   .boolean,
               "Split(text, delimiter) returned false");
        ModelSplit(text, delimiter);
        CheckCount("a split");
        break;
      }
      case 2: {
        const std::size_t text = AnyIndex();
        Expect(object_->Call("Split", {Arg::String(pool_[text].string)}).boolean,
               "Split(text) returned false");
        ModelSplit(text, kSpace);
        CheckCount("a one-argument split");
        break;
      }
      case 3:
      case 4:
      case 5: {
        const std::int32_t index = in_.ConsumeBool() ? in_.ConsumeIntegral<std::int32_t>()
                                                     : in_.ConsumeIntegralInRange(-1, 70);
        const sim::Result r = object_->Call("Item", {Arg::Integer(index)});
        const Text got = r.isNil ? Text() : Text(r.text);
        const Text want = model_->Item(index);
        if (got != want) Mismatch("Item(" + std::to_string(index) + ")", got, want);
        Expect(r.isNil || r.encoding == model_->encoding, "an item's encoding");
        break;
      }
      case 6:
        object_->Call(in_.ConsumeBool() ? "Clear" : "Close");
        Model().Clear();
        CheckCount("Clear");
        if (in_.ConsumeBool()) {
          object_->Destroy();
          object_ = &host_.New("SplitQVX");
          model_ = std::make_shared<oracle::Instance>();
        }
        break;
      case 7:
        Model().count = in_.ConsumeBool() ? in_.ConsumeIntegral<std::int32_t>()
                                          : in_.ConsumeIntegralInRange(-2, 70);
        object_->SetInteger("Count", model_->count);
        break;
      case 8:
        Model().encoding = in_.ConsumeIntegral<std::int32_t>();
        object_->SetInteger("Encoding", model_->encoding);
        break;
      case 9: {
        const PoolString& text = AnyString();
        object_->SetString("SearchInString", text.string);
        Model().text = text.bytes;
        break;
      }
      default: {
        const PoolString& delimiter = AnyString();
        object_->SetString("SearchForString", delimiter.string);
        Model().delimiter = delimiter.bytes;
        break;
      }
    }
  }

  sim::Host& host_;
  FuzzedDataProvider& in_;
  std::vector<PoolString> pool_;
  std::map<std::pair<std::size_t, std::size_t>, std::shared_ptr<oracle::Instance>> splits_;
  sim::Object* object_ = nullptr;
  std::shared_ptr<oracle::Instance> model_ = std::make_shared<oracle::Instance>();
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzHost();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  WithCheckedHost([&](sim::Host& host) { Session(host, in).Run(); });
  return 0;
}
