// Frees the ledger's dead strings; see string_pruning.h for what is lost.
#include "simulator/string_pruning.h"

#include "simulator/host_state.h"

namespace sim {

std::size_t ForgetDeadStrings() {
  detail::HostState* host = detail::CurrentHost();
  if (host == nullptr) return 0;
  std::size_t freed = 0;
  for (auto it = host->strings.begin(); it != host->strings.end();) {
    // A dead string holds no reference of anyone's: nothing can legally
    // reach it any more.
    if (it->second.dead && it->second.refs == 0 && it->second.testRefs == 0) {
      it = host->strings.erase(it);
      ++freed;
    } else {
      ++it;
    }
  }
  return freed;
}

}  // namespace sim
