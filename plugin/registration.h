// What this library registers with the host, and the sequence that does it.
//
// The top floor: it names the class record of split/ and the function
// table of join/, and reaches the host through host/'s wrappers.
#pragma once

#include <cstddef>
#include <span>

#include "host/host_binding.h"

namespace qvx {

// One class as it goes to the host: its record (the host writes
// instanceDataOffset into it) and its method table in the 4-word form.
// `legacyMethods` is the 3-word copy that hosts older than 5.9 read, made
// the first time such a host asks and kept until unload.
struct ClassRegistration {
  ClassRecord* record;
  std::span<const MethodRecord> methods;
  const LegacyMethodRecord* legacyMethods = nullptr;
};

// The 3-word method records that hosts older than 5.9 read: a copy of
// words 0-2 of each of `count` records, from the general heap, never freed.
// Nil when the copy cannot be allocated or its size cannot be formed.
LegacyMethodRecord* ConvertMethodTable(const MethodRecord* table, std::size_t count);

// Points the class's record at the method table this host reads: the
// 4-word table for a host of 5.9 or later (or one reporting NaN), its
// 3-word copy below (one copy per load, whichever entry asks). False when
// the copy cannot be made: the class must then not be registered.
bool FitMethodTableToHost(ClassRegistration& registration, double hostVersion);

// The registration sequence: the SplitQVX class, then the two join
// functions, first to last. Safe to run again with another host: each run
// registers the tables that fit the host it is given.
void RegisterSplitPlugin();

}  // namespace qvx
