// The demo: loads the built plug-in through the host simulator, prints what
// it registered, then splits and joins a few texts the way a host program
// would, and checks every result against the reference model.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "simulator/host_simulator.h"
#include "test_support/split_model.h"

namespace {

// Results that differ from the reference model's; each is printed where it
// shows.
int mismatches = 0;

// Counts a disagreement and carries on, so one run shows every mismatch; main turns the count into
// the exit status.
void Check(bool agrees, const char* what) {
  if (agrees) return;
  ++mismatches;
  std::printf("  ** %s differs from the reference model\n", what);
}

// Keeps nil apart from a present but empty text, which prints as ''.
std::string Shown(const model::Text& text) { return text ? "'" + *text + "'" : "\"\" (nil)"; }

const char* TypeName(sim::Type type) {
  switch (type) {
    case sim::Type::kVoid:
      return "nothing";
    case sim::Type::kInteger:
      return "integer";
    case sim::Type::kBoolean:
      return "boolean";
    case sim::Type::kString:
      return "string";
    case sim::Type::kStringArray:
      return "string array";
  }
  // Reached just for a value outside the enumerators, as each case returns.
  return "?";
}

// Walks the registrations in the order the host lists them and looks each one up by name for its
// details; whatever is not a class is printed as a global function.
void PrintRegistrations(const sim::Host& host) {
  std::printf("Plug-in interface version:");
  for (const std::int32_t v : host.pluginVersions()) std::printf(" %d", v);
  std::printf("\n");
  for (const sim::Registration& r : host.registrations()) {
    if (r.kind == sim::Registration::Kind::kClass) {
      const sim::RegisteredClass* c = host.FindClass(r.name);
      // methodRecordSize names the record by its 32-bit size (12 or 16):
      // its words, each a pointer of this build.
      const std::size_t words = c->methodRecordSize / 4;
      // A record size of 12 is 3 words, which makes 24 bytes where pointers take 8.
      std::printf("class %s (%zu data bytes, %zu-word method records of %zu bytes)\n",
                  c->name.c_str(), static_cast<std::size_t>(c->dataSize), words,
                  words * sizeof(void*));
      for (const sim::RegisteredMethod& m : c->methods)
        std::printf("  method   %s\n", m.declarationText.c_str());
      for (const sim::RegisteredProperty& p : c->properties)
        std::printf("  property %s as %s at offset %zu\n", p.name.c_str(), p.typeName.c_str(),
                    static_cast<std::size_t>(p.fieldOffset));
    } else {
      const sim::RegisteredMethod* m = host.FindGlobal(r.name);
      std::printf("function %s -> %s\n", m->declarationText.c_str(),
                  TypeName(m->declaration.result));
    }
  }
}

// Splits through a fresh SplitQVX object, then compares the count and each item with the model's.
// Without a delimiter it calls the one-argument Split, so that form is exercised as well.
void ShowSplit(sim::Host& host, const std::string& text,
               const std::optional<std::string>& delimiter) {
  sim::Object& split = host.New("SplitQVX");
  sim::HostStr hostText = host.NewString(text);
  if (delimiter) {
    sim::HostStr hostDelimiter = host.NewString(*delimiter);
    split.Call("Split", {sim::Arg::String(hostText), sim::Arg::String(hostDelimiter)});
    std::printf("\nSplit('%s', '%s')\n", text.c_str(), delimiter->c_str());
  } else {
    split.Call("Split", {sim::Arg::String(hostText)});
    std::printf("\nSplit('%s')  (at spaces)\n", text.c_str());
  }
  // The one-argument Split is the split at a single space.
  const model::Items expected = model::AllItems(text, delimiter.value_or(" "));
  const std::int32_t count = split.GetInteger("Count");
  std::printf("  Count = %d\n", count);
  // The loop below follows the plug-in's count, so items missing at the end show up here and
  // nowhere else.
  Check(count == static_cast<std::int32_t>(expected.size()), "Count");
  for (std::int32_t i = 1; i <= count; ++i) {
    const sim::Result item = split.Call("Item", {sim::Arg::Integer(i)});
    const model::Text got = item.isNil ? std::nullopt : model::Text(item.text);
    std::printf("  Item(%d) = %s\n", i, Shown(got).c_str());
    // Items count from 1 and the model's vector from 0. The bound is tested first, so a count that
    // is too large is reported as a mismatch instead of reading past the vector's end.
    Check(static_cast<std::size_t>(i) <= expected.size() &&
              got == expected[static_cast<std::size_t>(i - 1)],
          "the item");
  }
  split.Destroy();
}

// Joins the elements with one of two global functions, depending on whether a delimiter is given,
// and compares the result with the model's join; the model gets a single space where none is
// given.
void ShowJoin(sim::Host& host, const std::vector<std::optional<std::string>>& elements,
              const std::optional<std::string>& delimiter) {
  sim::HostArr array = host.NewStringArray(elements);
  sim::Result joined;
  std::string shown;
  // The quotes make the text non-empty after the first element, even an empty one, so {"", ""}
  // shows as '', ''. A nil element looks the same as an empty one here.
  for (const auto& e : elements) shown += (shown.empty() ? "'" : ", '") + e.value_or("") + "'";
  if (delimiter) {
    joined =
        host.CallGlobal("StringArrayJoinWithDelimiterQVX",
                        {sim::Arg::Array(array), sim::Arg::String(host.NewString(*delimiter))});
    std::printf("\nStringArrayJoinWithDelimiterQVX([%s], '%s') = ", shown.c_str(),
                delimiter->c_str());
  } else {
    joined = host.CallGlobal("StringArrayJoinQVX", {sim::Arg::Array(array)});
    std::printf("\nStringArrayJoinQVX([%s]) = ", shown.c_str());
  }
  // Nil becomes an empty optional, so the comparison tells a nil result from an empty string.
  const model::Text got = joined.isNil ? std::nullopt : model::Text(joined.text);
  std::printf("%s\n", Shown(got).c_str());
  Check(got == model::Join(elements, delimiter.value_or(" ")), "the join");
}

}  // namespace

int main() {
  sim::Host host;
  if (!host.loaded()) {
    std::fprintf(stderr, "could not load the plug-in: %s\n", host.loadError().c_str());
    return 1;
  }
  PrintRegistrations(host);
  ShowSplit(host, "a,b,c", ",");
  // The two spaces in a row leave an empty item between "quick" and "brown": five items in all.
  ShowSplit(host, "the quick  brown fox", std::nullopt);
  // Matches do not overlap: "aa" is found at 0 and 2, not at 1, which gives three empty items.
  ShowSplit(host, "aaaa", "aa");
  ShowJoin(host, {"a", "b", "c"}, ",");
  ShowJoin(host, {"split", "and", "join"}, std::nullopt);
  // Two empty elements still have one delimiter between them, so the result is ",".
  ShowJoin(host, {"", ""}, ",");
  // Comes after the Show calls, whose split objects are destroyed and whose local host strings and
  // arrays are out of scope by now. An empty result means balanced; otherwise the text says what
  // is not.
  const std::string balance = host.Finish();
  std::printf("\nHost strings balanced: %s\n", balance.empty() ? "yes" : balance.c_str());
  std::printf("Every result as the reference model has it: %s\n", mismatches == 0 ? "yes" : "no");
  // Success needs both: balanced strings and no mismatch.
  return balance.empty() && mismatches == 0 ? 0 : 1;
}
