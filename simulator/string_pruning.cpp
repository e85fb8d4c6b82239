// Frees the ledger's dead strings; see string_pruning.h for what is lost.
#include "simulator/string_pruning.h"

#include "simulator/host_state.h"

namespace sim {

std::size_t ForgetDeadStrings() {
  detail::HostState* host = detail::CurrentHost();
  if (host == nullptr) return 0;
  // A dead string holds no reference of anyone's: nothing can legally reach
  // it any more. Each shard is pruned under its lock, so other threads may
  // go on calling the host meanwhile.
  return host->strings.ForgetDead();
}

}  // namespace sim
