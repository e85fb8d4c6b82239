// The library's one export and the registration sequence it runs.
#include "host/host_binding.h"
#include "join/string_array_join.h"
#include "split/split_class.h"

namespace {

// The plug-in interface version this library is written against.
constexpr std::int32_t kPluginInterfaceVersion = 9;

using RegisterPluginVersionFunction = void(HOST_CALL*)(std::int32_t);

}  // namespace

void RegisterSplitPlugin() {
  PluginRegisterClass(&splitClassRecord);
  // Global functions always go over in their 16-byte form.
  for (const MethodRecord& function : joinMethodTable) PluginRegisterMethod(&function);
}

PLUGIN_EXPORT void HOST_CALL REALPluginMain(HostResolver resolver) {
  StoreHostResolver(resolver);
  // Asked once, directly: this entry has no cache cell.
  if (const auto announce = reinterpret_cast<RegisterPluginVersionFunction>(
          AskHostResolver("RegisterPluginVersion"))) {
    announce(kPluginInterfaceVersion);
  }
  RegisterSplitPlugin();
}
