// What the library's inner functions must refuse, called directly on the
// plug-in's objects linked into this test: sizes that would wrap, a second
// conversion of a converted method table, strings without bytes, and an
// unknown search path name. Each refusal guards a write past a block or a
// call the host would reject; no host operation reaches these inputs
// today, which is why they are called directly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host_binding.h"
#include "memory/zero_filled_alloc.h"
#include "plugin/registration.h"
#include "simulator/process_environment.h"
#include "split/search_paths.h"
#include "split/split_class.h"

// The plug-in's own functions, linked in.
using namespace qvx;

namespace {

// A resolver answering a host at version 5.8 that counts its string builds.
int builds = 0;
double HOST_CALL OldHostVersion() { return 5.8; }
HostString HOST_CALL CountingBuild(const char*, std::int32_t) {
  ++builds;
  return nullptr;
}
void* HOST_CALL OldHostResolver(const char* name) {
  if (std::strcmp(name, "REALGetRBVersion") == 0) return reinterpret_cast<void*>(&OldHostVersion);
  if (std::strcmp(name, "REALBuildString") == 0) return reinterpret_cast<void*>(&CountingBuild);
  return nullptr;
}

class WithOldHost : public testing::Test {
 protected:
  void SetUp() override {
    builds = 0;
    StoreHostResolver(&OldHostResolver);
  }
  void TearDown() override { StoreHostResolver(nullptr); }
};

TEST(ConvertMethodTableRefuses, ACountWhoseByteSizeWraps) {
  // A byte size that wraps would give a small block that the copy loop then
  // overruns; the table pointer is never read. SIZE_MAX / 12 itself fits,
  // but no heap has that much: refused by the allocator, not overrun.
  EXPECT_EQ(ConvertMethodTable(nullptr, SIZE_MAX / sizeof(LegacyMethodRecord) + 1), nullptr);
  EXPECT_EQ(ConvertMethodTable(nullptr, SIZE_MAX / sizeof(LegacyMethodRecord)), nullptr);
  EXPECT_EQ(ConvertMethodTable(nullptr, SIZE_MAX), nullptr);
}

TEST(FitMethodTableToHost, EachHostGetsTheTableItReadsAndTheCopyIsMadeOnce) {
  ClassRecord record = splitClassRecord;
  ClassRegistration registration{.record = &record, .methods = splitMethodTable};
  const void* full = splitMethodTable;

  ASSERT_TRUE(FitMethodTableToHost(registration, 5.8));
  const void* converted = record.methods;
  ASSERT_NE(converted, full);
  EXPECT_EQ(converted, static_cast<const void*>(registration.legacyMethods));
  EXPECT_EQ(record.methodCount, 5u);
  const auto* legacy = static_cast<const LegacyMethodRecord*>(converted);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_STREQ(legacy[i].declaration, splitMethodTable[i].declaration);
  }

  // A later host of 5.9 or more reads 16-byte records: it must get the full
  // table, not the copy left in the record by the old host.
  const struct {
    double version;
    const void* table;
  } kHosts[] = {
      {5.8, converted}, {5.9, full}, {2019.0, full}, {std::nan(""), full}, {0.0, converted},
  };
  for (const auto& host : kHosts) {
    SCOPED_TRACE(host.version);
    ASSERT_TRUE(FitMethodTableToHost(registration, host.version));
    EXPECT_EQ(record.methods, host.table);
    EXPECT_EQ(record.methodCount, 5u);
  }
  std::free(const_cast<LegacyMethodRecord*>(registration.legacyMethods));
}

TEST_F(WithOldHost, AStringWithoutBytesIsNilWithoutAskingTheHost) {
  EXPECT_EQ(BuildEncodedString(nullptr, 3, kEncodingASCII), nullptr);
  EXPECT_EQ(BuildEncodedString("abc", 0, kEncodingASCII), nullptr);
  EXPECT_EQ(BuildEncodedString("abc", -1, kEncodingASCII), nullptr);
  EXPECT_EQ(builds, 0);
  EXPECT_EQ(BuildEncodedString("abc", 3, kEncodingASCII), nullptr);  // the host says nil
  EXPECT_EQ(builds, 1);
}

TEST(HostStringText, ARecordWithoutStorageIsTheEmptyText) {
  // Not nil, but without bytes: its "text" would start at address 1.
  const HostStringRecord noStorage{0, nullptr, 0, 5};
  EXPECT_EQ(HostStringBytes(&noStorage), nullptr);
  EXPECT_EQ(HostStringLength(&noStorage), 0);
  const char storage[] = "?abc";
  const HostStringRecord negative{0, storage, 0, -3};
  EXPECT_EQ(HostStringLength(&negative), 0);
  const HostStringRecord text{0, storage, 0, 3};
  EXPECT_EQ(HostStringBytes(&text), storage + 1);
  EXPECT_EQ(HostStringLength(&text), 3);
  EXPECT_EQ(HostStringBytes(nullptr), nullptr);
  EXPECT_EQ(HostStringLength(nullptr), 0);
}

TEST(ZeroFilledBlocksRefuse, SizesPastHalfTheAddressSpace) {
  EXPECT_EQ(qvx::ZeroFilledAlloc(SIZE_MAX), nullptr);
  EXPECT_EQ(qvx::ZeroFilledAlloc(SIZE_MAX / 2 + 1), nullptr);
  void* block = qvx::ZeroFilledAlloc(16);
  ASSERT_NE(block, nullptr);
  std::memset(block, 0x5A, 16);
  EXPECT_EQ(qvx::ZeroFilledGrow(block, SIZE_MAX / 2 + 1), nullptr);
  // A "growth" to fewer bytes would lose some: refused, the block intact.
  EXPECT_EQ(qvx::ZeroFilledGrow(block, 8), nullptr);
  EXPECT_EQ(qvx::ZeroFilledBlockSize(block), 16u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(static_cast<unsigned char*>(block)[i], 0x5A);
  qvx::ZeroFilledFree(block);
}

TEST(SearchPathName, UnknownNameGetsTheBestSupportedPath) {
  const char* before = std::getenv("QVX_SEARCH_PATH");
  const std::string saved = before ? before : "";
  sim::SetSearchPathVariable("sse3");
  ForceSearchPath(SearchPath::kUndetected);  // the next use reads the variable again
  const SearchPath best = SearchPathSupported(SearchPath::kAvx2)   ? SearchPath::kAvx2
                          : SearchPathSupported(SearchPath::kSse2) ? SearchPath::kSse2
                                                                   : SearchPath::kPlain;
  EXPECT_EQ(ActiveSearchPath(), best);
  EXPECT_FALSE(SearchPathSupported(SearchPath::kUndetected));
  sim::SetSearchPathVariable(saved);  // "" removes it again
  ForceSearchPath(SearchPath::kUndetected);
}

}  // namespace
