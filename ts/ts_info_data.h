#pragma once

#include <QMultiMap>
#include <QObject>
#include <QPointer>

#include "sdk/ts3_sdk.h"

// Answers the client's request for the info frame's extra text by asking every registered
// InfoDataInterface provider, in priority order, and remembers which item the frame shows so that
// components can ask for a refresh. Main thread only.
class TSInfoData : public QObject {
    Q_OBJECT
    Q_PROPERTY(PluginItemType infoType READ infoType)
    Q_PROPERTY(uint64 infoId READ infoId)

public:
    explicit TSInfoData(QObject* parent);

    bool RegisterProvider(QObject* provider, bool add, int priority);
    void onInfoData(uint64 serverConnectionHandlerID, uint64 id, PluginItemType type, char** data);

    PluginItemType infoType() const { return m_infoType; }
    uint64 infoId() const { return m_infoId; }

public slots:
    void RequestUpdate(uint64 server_connection_id, uint64 id, PluginItemType type);
    void RequestUpdate(uint64 server_connection_id, uint64 id);
    void RequestUpdate(uint64 server_connection_id, anyID id);
    void RequestUpdate(uint64 server_connection_id);
    void RequestSelfUpdate();

private:
    PluginItemType m_infoType = PLUGIN_SERVER;
    uint64 m_infoId = 0;
    uint64 m_connection = 0;
    QMultiMap<int, QPointer<QObject>> m_providers;
};
