// Fuzzes both join functions through the host simulator, which loads the
// built plug-in library: arrays of any length with nil, empty and guarded
// elements of mixed encodings, any delimiter (nil and empty included), and
// elements the host swaps between the read that measures them and the read
// that copies them. Results and encodings are checked against the oracle;
// every input ends with both balance checks.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/plugin_pin.h"
#include "fuzz/reference_model.h"
#include "simulator/host_simulator.h"

namespace {

using oracle::Text;
using sim::Arg;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_join: %s\n", what.c_str());
  std::abort();
}

sim::HostStr Make(sim::Host& host, const Text& bytes, std::int32_t encoding) {
  return bytes ? host.NewGuardedString(*bytes, encoding) : nullptr;
}

// One join of an array the input describes, checked against the oracle.
void JoinOnce(sim::Host& host, FuzzedDataProvider& in) {
  const bool withSpace = in.ConsumeBool();
  Text delimiter;
  if (in.ConsumeBool()) delimiter = in.ConsumeRandomLengthString(8);
  const sim::HostStr hostDelimiter = Make(host, delimiter, in.ConsumeIntegral<std::int32_t>());

  std::vector<Text> elements;
  std::vector<std::int32_t> encodings;
  std::vector<sim::HostStr> strings;
  const int count = in.ConsumeIntegralInRange<int>(0, 24);
  for (int i = 0; i < count; ++i) {
    Text e;
    if (!in.ConsumeBool()) e = in.ConsumeRandomLengthString(48);
    encodings.push_back(in.ConsumeIntegral<std::int32_t>());
    strings.push_back(Make(host, e, encodings.back()));
    elements.push_back(e);
  }
  sim::HostArr array = host.NewArray(strings);

  // Now and then one element changes after it was measured: the join may
  // then copy the shorter new bytes, or give nil if they grew.
  int swapAt = -1;
  int reads = 0;  // of the swapped element
  Text swapped;
  std::int32_t swappedEncoding = 0;
  if (count > 0 && in.ConsumeIntegralInRange<int>(0, 3) == 0) {
    swapAt = in.ConsumeIntegralInRange<int>(0, count - 1);
    if (in.ConsumeBool()) swapped = in.ConsumeRandomLengthString(48);
    swappedEncoding = in.ConsumeIntegral<std::int32_t>();
    const sim::HostStr replacement = Make(host, swapped, swappedEncoding);
    host.SetReadHook([&host, array, swapAt, replacement, &reads](sim::HostArr a, std::int32_t i) {
      if (a == array && i == swapAt && ++reads == 2) host.SetElement(a, i, replacement);
    });
  }

  const sim::Result r = withSpace
                            ? host.CallGlobal("StringArrayJoinQVX", {Arg::Array(array)})
                            : host.CallGlobal("StringArrayJoinWithDelimiterQVX",
                                              {Arg::Array(array), Arg::String(hostDelimiter)});
  host.SetReadHook({});
  const Text got = r.isNil ? Text() : Text(r.text);
  const Text separator = withSpace ? Text(" ") : delimiter;

  // The measured total decides whether there is a result at all; the copy
  // takes each element as it is at the second read. An element that grew
  // would overrun the measured buffer: nil.
  std::vector<Text> copied = elements;
  std::vector<std::int32_t> copiedEncodings = encodings;
  bool grew = false;
  if (swapAt >= 0) {
    const std::size_t before = elements[swapAt] ? elements[swapAt]->size() : 0;
    grew = (swapped ? swapped->size() : 0) > before;
    copied[swapAt] = swapped;
    copiedEncodings[swapAt] = swappedEncoding;
  }
  Text want;
  if (oracle::Join(elements, separator) && !grew) {
    want = oracle::Join(copied, separator);
    // Every element emptied since the measuring: the joined delimiters alone.
    if (!want) {
      std::string delimiters;
      for (std::size_t i = 1; i < copied.size(); ++i) delimiters += separator.value_or("");
      want = delimiters.empty() ? Text() : Text(delimiters);
    }
  }
  if (got != want) {
    Fail("joined '" + got.value_or("<nil>") + "', want '" + want.value_or("<nil>") + "'");
  }
  if (got) {
    std::int32_t encoding = 0;
    for (std::size_t i = 0; i < copied.size(); ++i) {
      if (copied[i]) encoding = copiedEncodings[i];
    }
    if (r.encoding != encoding) Fail("the result's encoding");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzHost();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  WithCheckedHost([&](sim::Host& host) { JoinOnce(host, in); });
  return 0;
}
