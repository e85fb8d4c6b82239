// The shared fixture for tests that run the plug-in in the host simulator.
//
// Each test gets a fresh Host (a fresh load of the plug-in, so its static
// state starts over) and ends with the balance check: every reference
// given back, no contract breach seen.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "simulator/host_simulator.h"

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override { Restart(InitialOptions()); }
  void TearDown() override { Stop(); }

  // The options SetUp uses; a fixture for a particular host overrides it.
  virtual sim::Options InitialOptions() { return {}; }

  // Checks the balance of the current Host, then makes a new one.
  void Restart(sim::Options options = {}) {
    Stop();
    const bool wantsPlugin = options.loadPlugin;
    host.emplace(std::move(options));
    if (wantsPlugin) {
      ASSERT_TRUE(host->loaded()) << host->loadError();
    }
  }

  // The balance check, then the Host goes (and with it the plug-in).
  void Stop() {
    if (!host) return;
    EXPECT_EQ(host->Finish(), "");
    KeepConvertedMethodTables();
    host.reset();
  }

  // For a host older than 5.9 the plug-in hands over a 12-byte copy of its
  // method table that is never freed: the host keeps it for good. Unloading
  // the plug-in drops the plug-in's own pointer to it, so the host's hold is
  // kept here, where the leak checker can still see it.
  void KeepConvertedMethodTables() {
    static auto* const kept = new std::vector<const void*>;
    for (const sim::Registration& r : host->registrations()) {
      if (r.kind != sim::Registration::Kind::kClass) continue;
      const sim::RegisteredClass* c = host->FindClass(r.name);
      if (c && c->methodRecordSize == 12) kept->push_back(c->methodTable);
    }
  }

  // A test-owned string, for brevity.
  sim::HostStr S(std::string_view bytes, std::int32_t encoding = sim::kEncodingUTF8) {
    return host->NewString(bytes, encoding);
  }

  std::optional<sim::Host> host;
};

// A host entry as the plug-in sees it: `Function` is its C type, e.g.
// Entry<void(SIM_CDECL*)(sim::HostStr)>(*host, "REALLockString").
template <typename Function>
Function Entry(sim::Host& host, const char* name) {
  return reinterpret_cast<Function>(host.Resolve(name));
}

// A named kind of host, for parameterised tests over hosts.
struct HostCase {
  const char* name;  // letters, digits and '_' only (it names the test)
  sim::Options options;
};
inline void PrintTo(const HostCase& c, std::ostream* out) { *out << c.name; }
inline std::string HostCaseName(const ::testing::TestParamInfo<HostCase>& info) {
  return info.param.name;
}

// A test run once per HostCase:
//   TEST_P(HostCaseTest, ...) { ... }
//   INSTANTIATE_TEST_SUITE_P(Hosts, HostCaseTest, testing::ValuesIn(HostVersionCases()),
//                            HostCaseName);
class HostCaseTest : public HostTest, public ::testing::WithParamInterface<HostCase> {
 protected:
  sim::Options InitialOptions() override { return GetParam().options; }
};

// Hosts on both sides of the 5.9 method-record change, one whose version
// is NaN, and one without the version entry.
inline std::vector<HostCase> HostVersionCases() {
  return {{"Version2019", sim::HostAtVersion(2019.0)},
          {"Version5_9", sim::HostAtVersion(5.9)},
          {"Version5_8", sim::HostAtVersion(5.8)},
          {"VersionNaN", sim::HostAtVersion(std::numeric_limits<double>::quiet_NaN())},
          {"NoVersionEntry", sim::HostWithoutVersionEntry()}};
}
