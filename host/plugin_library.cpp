// Opening a plugin library the way the client does: every entry point is resolved before the
// plugin is used, and a library lacking one is refused.
#include "host/host.h"

#include <dlfcn.h>

namespace tandrel::host {

const std::vector<std::string>& pluginEntryPointNames() {
    static const std::vector<std::string> names = {
#define TANDREL_HOST_ENTRY_NAME(member, symbol) symbol,
        TANDREL_HOST_PLUGIN_ENTRY_POINTS(TANDREL_HOST_ENTRY_NAME)
#undef TANDREL_HOST_ENTRY_NAME
    };
    return names;
}

std::string PluginEntryPoints::firstMissing() const {
#define TANDREL_HOST_CHECK_ENTRY(member, symbol) \
    if (!member) return symbol;
    TANDREL_HOST_PLUGIN_ENTRY_POINTS(TANDREL_HOST_CHECK_ENTRY)
#undef TANDREL_HOST_CHECK_ENTRY
    return std::string();
}

std::unique_ptr<PluginLibrary> PluginLibrary::load(const std::string& path, std::string* error) {
    auto fail = [error](const std::string& text) -> std::unique_ptr<PluginLibrary> {
        if (error) *error = text;
        return nullptr;
    };
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        return fail("cannot load " + path + ": " + (reason ? reason : "unknown error"));
    }

    std::unique_ptr<PluginLibrary> library(new PluginLibrary);
    library->handle_ = handle;
    library->path_ = path;
    PluginEntryPoints& ep = library->entryPoints_;
    // Resolve all of them first; nothing is called before the set is complete.
#define TANDREL_HOST_RESOLVE_ENTRY(member, symbol)                            \
    ep.member = reinterpret_cast<decltype(ep.member)>(dlsym(handle, symbol)); \
    if (!ep.member) return fail(path + " is not a usable plugin: it lacks the entry point " symbol);
    TANDREL_HOST_PLUGIN_ENTRY_POINTS(TANDREL_HOST_RESOLVE_ENTRY)
#undef TANDREL_HOST_RESOLVE_ENTRY
    if (error) error->clear();
    return library;
}

PluginLibrary::~PluginLibrary() {
    if (handle_) dlclose(handle_);
}

void* PluginLibrary::symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

}  // namespace tandrel::host
