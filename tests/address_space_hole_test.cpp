// A reused instance in an address space that is one hole: every free byte
// of the process but one hole of 140 MiB is set aside, then one SplitQVX
// instance splits a text whose table fills a 64 MiB block in that hole, and
// then a text whose table needs 128 MiB. The block the instance holds and
// the 128 MiB block do not fit there together; a fresh split of the second
// text fits, so the reused instance must succeed too. That is how a 32-bit
// host whose own heaps fragment the rest of its 2 GiB meets a split.
//
// The address space is filled only in 32-bit processes, which have one to
// set aside in a moment; 64-bit ones run the same sequence without it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "simulator/host_simulator.h"
#include "test_support/text_generators.h"
#include "tests/host_fixture.h"

#if defined(_WIN32)
#include "simulator/windows_headers.h"
#else
#include <sys/mman.h>
#endif

namespace {

using sim::Arg;

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;
constexpr bool kFillsTheAddressSpace = sizeof(void*) == 4;

// Address space set aside in pieces, given back when it goes.
class SetAside {
 public:
  SetAside() { pieces_.reserve(1 << 16); }  // never allocated while everything is taken
  ~SetAside() { GiveBack(); }

  // Every free piece of the process, largest first, down to the smallest
  // unit of a reservation: afterwards nothing of `bytes` or more is free.
  void TakeEverything() {
    for (std::size_t piece = 1024 * kMiB; piece >= kUnit; piece /= 2) {
      while (pieces_.size() < pieces_.capacity()) {
        void* p = Reserve(piece);
        if (!p) break;
        pieces_.push_back({p, piece});
        bytes_ += piece;
      }
    }
  }
  void* Take(std::size_t bytes) { return Reserve(bytes); }
  static void Release(void* p, std::size_t bytes) {
#if defined(_WIN32)
    (void)bytes;
    VirtualFree(p, 0, MEM_RELEASE);
#else
    munmap(p, bytes);
#endif
  }
  void GiveBack() {
    for (const Piece& p : pieces_) Release(p.start, p.bytes);
    pieces_.clear();
    bytes_ = 0;
  }
  std::size_t bytes() const { return bytes_; }

 private:
#if defined(_WIN32)
  static constexpr std::size_t kUnit = 64 * kKiB;
  static void* Reserve(std::size_t bytes) {
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS);
  }
#else
  static constexpr std::size_t kUnit = 4 * kKiB;
  static void* Reserve(std::size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
  }
#endif
  struct Piece {
    void* start;
    std::size_t bytes;
  };
  std::vector<Piece> pieces_;
  std::size_t bytes_ = 0;
};

class AddressSpaceHole : public HostTest {};

// The second split needs a 128 MiB table (28 M items) where the instance
// holds the 64 MiB block of the first (12 M items): it gives the block
// back and builds from nothing, as a fresh split does.
TEST_F(AddressSpaceHole, ReusedInstanceSplitsWhereAFreshOneDoes) {
  struct Step {
    const char* name;
    std::int32_t items;
  };
  const Step steps[] = {{"12 M items", 12'000'000}, {"28 M items", 28'000'000}};
  std::vector<sim::HostStr> texts;
  for (const Step& s : steps) {
    std::string text = texts::Repeated("x,", 2 * static_cast<std::size_t>(s.items - 1));
    text += "end";
    texts.push_back(S(text));
  }
  const sim::HostStr comma = S(",");
  sim::Object& split = host->New("SplitQVX");

  SetAside taken;
  constexpr std::size_t kHoleBytes = 140 * kMiB;
  if (kFillsTheAddressSpace) {
    void* hole = taken.Take(kHoleBytes);
    ASSERT_NE(hole, nullptr) << "no 140 MiB in one piece to begin with";
    taken.TakeEverything();
    SetAside::Release(hole, kHoleBytes);
  }

  std::vector<bool> results;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(steps[i].name);
    const bool ok = split.Call("Split", {Arg::String(texts[i]), Arg::String(comma)}).boolean;
    results.push_back(ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(split.GetInteger("Count"), ok ? steps[i].items : 0);
    if (!ok) continue;
    EXPECT_EQ(split.Call("Item", {Arg::Integer(1)}).text, "x");
    EXPECT_EQ(split.Call("Item", {Arg::Integer(steps[i].items / 2)}).text, "x");
    EXPECT_EQ(split.Call("Item", {Arg::Integer(steps[i].items)}).text, "end");
    EXPECT_TRUE(split.Call("Item", {Arg::Integer(steps[i].items + 1)}).isNil);
  }
  // What a fresh instance does with the second text in the same hole.
  split.Call("Clear");
  const bool fresh = split.Call("Split", {Arg::String(texts[1]), Arg::String(comma)}).boolean;
  EXPECT_TRUE(fresh) << "a fresh split of the second text does not fit the hole either";
  EXPECT_EQ(split.GetInteger("Count"), fresh ? steps[1].items : 0);
  split.Call("Clear");
  const std::size_t setAside = taken.bytes();
  taken.GiveBack();
  std::printf(
      "address-space-hole: %s: 12 M items %s, then 28 M items %s; after Clear %s\n",
      kFillsTheAddressSpace
          ? (std::to_string(setAside / kMiB) + " MiB set aside around a 140 MiB hole").c_str()
          : "64-bit, nothing set aside",
      results[0] ? "split" : "FAILED", results[1] ? "split" : "FAILED", fresh ? "split" : "FAILED");
}

}  // namespace
