// The entry points of a plugin whose code is linked into the test executable (no dlopen), for
// Host::attachPlugin. Include this only where the ts3plugin_ functions are linked in (e.g. a test
// linking tandrel_plugin); the addresses are taken here, so the linker pulls in their definitions.
#pragma once

#include "host/host.h"
#include "sdk/ts3_plugin_exports.h"

namespace tandrel::host {

inline PluginEntryPoints linkedPluginEntryPoints() {
    PluginEntryPoints ep;
// The client passes its whole record to setFunctionPointers by value; the plugin declares the prefix it
// reads, so that one entry point has another type on each side (the calling convention is the same).
#define TANDREL_HOST_LINK_ENTRY(member, symbol) \
    ep.member = reinterpret_cast<decltype(ep.member)>(reinterpret_cast<void (*)(void)>(&ts3plugin_##member));
    TANDREL_HOST_PLUGIN_ENTRY_POINTS(TANDREL_HOST_LINK_ENTRY)
#undef TANDREL_HOST_LINK_ENTRY
    return ep;
}

}  // namespace tandrel::host
