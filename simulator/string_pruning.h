// Forgetting dead strings, for long runs of the simulator outside the tests.
//
// The ledger keeps every string it ever made until the Host goes, so that a
// plug-in touching a string after its last release is reported instead of
// crashing. A tool that asks for millions of items cannot keep them all:
// ForgetDeadStrings frees the strings that died so far. Afterwards a touch of
// one of them is reported as a string "the host never made" (the pointer is
// no longer known) as long as the plug-in only hands it back to the host (and
// until its record is given to a new string); a plug-in that reads its
// bytes reads memory the ledger's pool holds for later (poisoned under
// ASan), another string's, or memory given back to the C library (which
// ASan reports as a use after free). One test calls it, to check that it
// keeps every live string; the others do not.
#pragma once

#include <cstddef>

namespace sim {

// Frees every dead string of the live Host; returns how many were freed
// (0 when no Host is alive).
std::size_t ForgetDeadStrings();

}  // namespace sim
