#include "ts/ts_metatypes.h"

#include <QMetaType>

#include "sdk/ts3_sdk.h"

// The client unloads a disabled plugin and may load it again in the same process, while Qt keeps every
// type registration for the life of the process. A registered type of our own would keep pointers to
// helper functions in the unloaded library, and a queued signal or a QVariant of it after a reload
// would call unmapped code. So only names for Qt's built-in types are registered: they keep no code
// of ours. Signals that carry the client's enums and group maps are connected directly.
void registerTsMetaTypes() {
    static const bool registered = [] {
        qRegisterMetaType<uint64>("uint64");
        qRegisterMetaType<anyID>("anyID");
        return true;
    }();
    (void)registered;
}
