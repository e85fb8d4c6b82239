// What inspect checks beyond what the host simulator already records while
// reading the records (record words, declaration syntax, property offsets
// inside the data block, repeated names): the interface version, that
// anything was registered at all, and how the properties of a class fit
// together.
#pragma once

#include <string>
#include <vector>

#include "simulator/host_simulator.h"

namespace qvxhost {

// The interface version a plug-in of this kind registers.
inline constexpr std::int32_t kInterfaceVersion = 9;

// One line per problem; empty when the registration is sound.
std::vector<std::string> RegistrationProblems(const sim::Host& host);

}  // namespace qvxhost
