#include "ts/ts_metatypes.h"

#include <QMap>
#include <QMetaType>
#include <QString>

#include "ts3_sdk.h"

Q_DECLARE_METATYPE(PluginMenuType)
Q_DECLARE_METATYPE(PluginItemType)

void registerTsMetaTypes() {
    static const bool registered = [] {
        qRegisterMetaType<uint64>("uint64");
        qRegisterMetaType<anyID>("anyID");
        qRegisterMetaType<PluginMenuType>("PluginMenuType");
        qRegisterMetaType<PluginItemType>("PluginItemType");
        qRegisterMetaType<QMap<uint64, QString>>("QMap<uint64,QString>");
        return true;
    }();
    (void)registered;
}
