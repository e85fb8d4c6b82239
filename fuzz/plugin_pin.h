// One Host for the whole fuzzing run, and the checks every input ends with.
//
// The Host loads the plug-in, intercepts its allocations and registers it
// once, when the run starts: libFuzzer reads the coverage counters of every
// instrumented module it saw load, and a module unloaded and loaded again
// would leave it reading unmapped counters. Loading, registering and
// intercepting again for every input would also cost more than most inputs
// do. Each input still starts from an empty ledger and ends with both
// balance checks; then the Host drops what they settled.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "simulator/host_simulator.h"

[[noreturn]] inline void FuzzHostFailed(const std::string& what) {
  std::fprintf(stderr, "fuzz: %s\n", what.c_str());
  std::abort();
}

// Both balance checks, or a finding.
inline void ExpectBalanced(sim::Host& host) {
  const std::string strings = host.Finish();
  const std::string blocks = host.AllocationBalance();
  if (strings.empty() && blocks.empty()) return;
  FuzzHostFailed("unbalanced after the input:\n" + strings + "\n" + blocks);
}

// The run's Host: the plug-in loaded, its allocations counted from its
// entry on, and the entry checked as an input would be (nothing left
// allocated, no violation). Never destroyed: the plug-in stays loaded until
// the process ends.
inline sim::Host& FuzzHost() {
  static sim::Host* const host = [] {
    sim::Options options;
    options.callEntry = false;
    auto* made = new sim::Host(options);
    if (!made->loaded()) FuzzHostFailed("the plug-in does not load: " + made->loadError());
    const std::string error = made->InterceptAllocations();
    if (!error.empty()) FuzzHostFailed(error);
    made->CallEntry();
    ExpectBalanced(*made);
    made->DropFinished();
    return made;
  }();
  return *host;
}

// One input: `body(host)`, then both balance checks, then the Host drops
// what they settled.
template <typename Body>
void WithCheckedHost(Body body) {
  sim::Host& host = FuzzHost();
  body(host);
  ExpectBalanced(host);
  host.DropFinished();
}
