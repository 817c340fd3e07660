#pragma once

#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>

#include "sdk/ts3_sdk.h"

class TSServersInfo;

// What the plugin knows about one server connection. Name, unique id and default channel group are
// asked from the client on every read; the group lists are collected from the client's event streams.
class TSServerInfo : public QObject {
    Q_OBJECT
    Q_PROPERTY(uint64 serverConnectionHandlerID READ serverConnectionHandlerID)
    Q_PROPERTY(QString name READ getName)
    Q_PROPERTY(QString uniqueId READ getUniqueId)
    Q_PROPERTY(uint64 defaultChannelGroup READ getDefaultChannelGroup)

public:
    TSServerInfo(TSServersInfo* parent, uint64 serverConnectionHandlerID);

    uint64 serverConnectionHandlerID() const { return m_connection; }
    QString getName() const;
    QString getUniqueId() const;
    uint64 getDefaultChannelGroup() const;

    void onServerGroupListEvent(uint64 serverGroupID, const char* name, int type);
    void onServerGroupListFinishedEvent();
    void onChannelGroupListEvent(uint64 channelGroupID, const char* name, int type);
    void onChannelGroupListFinishedEvent();

signals:
    void serverGroupListUpdated(uint64 server_connection_id, QMap<uint64, QString>);
    void channelGroupListUpdated(uint64 server_connection_id, QMap<uint64, QString>);

private:
    uint64 m_connection;
    QMap<uint64, QString> m_serverGroups;
    bool m_serverGroupListOpen = false;
    QMap<uint64, QString> m_channelGroups;
    bool m_channelGroupListOpen = false;
};

// One TSServerInfo per server connection, fed with the client's connection-status and group-list
// events by the root object. Main thread only.
class TSServersInfo : public QObject {
    Q_OBJECT

public:
    explicit TSServersInfo(QObject* parent = nullptr);

    TSServerInfo* get_server_info(uint64 serverConnectionHandlerID, bool create_on_none_exist = false);
    uint64 find_server_by_unique_id(const QString& server_id);

    void onConnectStatusChanged(uint64 serverConnectionHandlerID, int newStatus, unsigned int errorNumber);
    void onServerGroupListEvent(uint64 serverConnectionHandlerID, uint64 serverGroupID, const char* name, int type,
                                int iconID, int saveDB);
    void onServerGroupListFinishedEvent(uint64 serverConnectionHandlerID);
    void onChannelGroupListEvent(uint64 serverConnectionHandlerID, uint64 channelGroupID, const char* name, int type,
                                 int iconID, int saveDB);
    void onChannelGroupListFinishedEvent(uint64 serverConnectionHandlerID);

signals:
    void connectStatusChanged(uint64 server_connection_id, int new_status, unsigned int error_number);
    void serverGroupListUpdated(uint64 server_connection_id, QMap<uint64, QString>);

private:
    QMap<uint64, QPointer<TSServerInfo>> m_servers;
};
