// The library's one export: store the resolver, announce the interface
// version, run the registration sequence.
#include "host/host_binding.h"
#include "plugin/registration.h"

namespace {

// The plug-in interface version this library is written against.
constexpr std::int32_t kPluginInterfaceVersion = 9;

using RegisterPluginVersionFunction = void(HOST_CALL*)(std::int32_t);

}  // namespace

PLUGIN_EXPORT void HOST_CALL REALPluginMain(qvx::HostResolver resolver) {
  qvx::StoreHostResolver(resolver);
  // Asked once, directly: this entry has no cache cell.
  if (const auto announce = reinterpret_cast<RegisterPluginVersionFunction>(
          qvx::AskHostResolver("RegisterPluginVersion"))) {
    announce(kPluginInterfaceVersion);
  }
  qvx::RegisterSplitPlugin();
}
