// Keeps the plug-in library loaded for the whole fuzzing run.
//
// libFuzzer reads the coverage counters of every instrumented module it saw
// load; a module unloaded and loaded again would leave it reading unmapped
// counters. Each input still gets a Host of its own (a fresh registration
// and ledger, and the balance checks at its end); the Host's load and
// unload then only count a reference up and down.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "simulator/host_simulator.h"

inline void PinPluginLibrary() {
  std::string path;
  {
    sim::Host host;
    if (!host.loaded()) {
      std::fprintf(stderr, "fuzz: the plug-in does not load: %s\n", host.loadError().c_str());
      std::abort();
    }
    path = host.pluginPath();
  }
  if (dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) {
    std::fprintf(stderr, "fuzz: cannot pin %s: %s\n", path.c_str(), dlerror());
    std::abort();
  }
}

// The end of every input: both balance checks, or a finding. Then the
// class record's instanceDataOffset (word 4) goes back to the 0 a fresh
// load would find: the pinned library keeps its static data, and the next
// Host's registration would rightly report a record that arrives written.
inline void ExpectBalanced(sim::Host& host) {
  const std::string strings = host.Finish();
  const std::string blocks = host.AllocationBalance();
  for (const sim::Registration& r : host.registrations()) {
    if (r.kind != sim::Registration::Kind::kClass) continue;
    if (const sim::RegisteredClass* c = host.FindClass(r.name)) {
      static_cast<std::uintptr_t*>(const_cast<void*>(c->record))[4] = 0;
    }
  }
  if (strings.empty() && blocks.empty()) return;
  std::fprintf(stderr, "fuzz: unbalanced after the input:\n%s\n%s\n", strings.c_str(),
               blocks.c_str());
  std::abort();
}

// A Host whose plug-in allocations are counted, ready for calls.
inline void InterceptOrDie(sim::Host& host) {
  const std::string error = host.InterceptAllocations();
  if (!error.empty()) {
    std::fprintf(stderr, "fuzz: %s\n", error.c_str());
    std::abort();
  }
}

// One input's Host: a fresh registration with the plug-in's allocations
// counted from its entry on, then `body(host)`, then both balance checks.
template <typename Body>
void WithCheckedHost(Body body) {
  sim::Options options;
  options.callEntry = false;
  sim::Host host(options);
  InterceptOrDie(host);
  host.CallEntry();
  body(host);
  ExpectBalanced(host);
}
