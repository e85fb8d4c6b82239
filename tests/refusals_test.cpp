// What the library's inner functions must refuse, called directly on the
// plug-in's objects linked into this test: sizes that would wrap, a second
// conversion of a converted method table, strings without bytes, and an
// unknown search path name. Each refusal guards a write past a block or a
// call the host would reject; no host operation reaches these inputs
// today, which is why they are called directly.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host_binding.h"
#include "memory/zero_filled_alloc.h"
#include "split/search_paths.h"
#include "split/split_class.h"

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
  // (count + 1) x 12 bytes would wrap to a small block that the copy loop
  // then overruns; the table pointer is never read.
  EXPECT_EQ(ConvertMethodTable(nullptr, SIZE_MAX / sizeof(LegacyMethodRecord) + 1), nullptr);
  EXPECT_EQ(ConvertMethodTable(nullptr, SIZE_MAX), nullptr);
}

TEST_F(WithOldHost, ATableConvertedOnceIsNotConvertedAgain) {
  ClassRecord record = splitClassRecord;
  record.methods = splitMethodTable;
  ASSERT_TRUE(AdaptMethodTableToHost(&record));
  const void* converted = record.methods;
  ASSERT_NE(converted, static_cast<const void*>(splitMethodTable));
  // Registering the same record again must keep the 12-byte copy: read as
  // 16-byte records it would be garbage.
  ASSERT_TRUE(AdaptMethodTableToHost(&record));
  EXPECT_EQ(record.methods, converted);
  const auto* legacy = static_cast<const LegacyMethodRecord*>(converted);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_STREQ(legacy[i].declaration, splitMethodTable[i].declaration);
  }
  std::free(const_cast<void*>(converted));
}

TEST_F(WithOldHost, AStringWithoutBytesIsNilWithoutAskingTheHost) {
  EXPECT_EQ(BuildEncodedString(nullptr, 3, kEncodingASCII), nullptr);
  EXPECT_EQ(BuildEncodedString("abc", 0, kEncodingASCII), nullptr);
  EXPECT_EQ(BuildEncodedString("abc", -1, kEncodingASCII), nullptr);
  EXPECT_EQ(builds, 0);
  EXPECT_EQ(BuildEncodedString("abc", 3, kEncodingASCII), nullptr);  // the host says nil
  EXPECT_EQ(builds, 1);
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

void SetSearchPathVariable(const char* value) {
#if defined(_WIN32)
  _putenv_s("QVX_SEARCH_PATH", value ? value : "");
#else
  if (value) {
    setenv("QVX_SEARCH_PATH", value, 1);
  } else {
    unsetenv("QVX_SEARCH_PATH");
  }
#endif
}

TEST(SearchPathName, UnknownNameGetsTheBestSupportedPath) {
  const char* before = std::getenv("QVX_SEARCH_PATH");
  const std::string saved = before ? before : "";
  SetSearchPathVariable("sse3");
  ForceSearchPath(SearchPath::kUndetected);  // the next use reads the variable again
  const SearchPath best = SearchPathSupported(SearchPath::kAvx2)   ? SearchPath::kAvx2
                          : SearchPathSupported(SearchPath::kSse2) ? SearchPath::kSse2
                                                                   : SearchPath::kPlain;
  EXPECT_EQ(ActiveSearchPath(), best);
  EXPECT_FALSE(SearchPathSupported(SearchPath::kUndetected));
  SetSearchPathVariable(before ? saved.c_str() : nullptr);
  ForceSearchPath(SearchPath::kUndetected);
}

}  // namespace
