#pragma once

#include <QObject>
#include <QString>

#include "sdk/ts3_sdk.h"

// Base of the plugin's switchable feature modules. A module runs while it is enabled and not blocked;
// subclasses react to the changes through the three virtual hooks. Main thread only.
class Module : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled NOTIFY enabledSet)
    Q_PROPERTY(bool blocked READ isBlocked WRITE setBlocked NOTIFY blockedSet)

public:
    explicit Module(QObject* parent = nullptr);

    bool isEnabled() const { return m_enabled; }
    bool isBlocked() const { return m_blocked; }
    bool isRunning() const { return m_enabled && !m_blocked; }

    // One line in the client's log, prefixed with the module's object name.
    void Log(const QString& message, uint64 connection = 0, int level = LogLevel_INFO) const;

signals:
    void enabledSet(bool);
    void blockedSet(bool);

public slots:
    void setEnabled(bool value);
    void setBlocked(bool value);

protected:
    virtual void onEnabledStateChanged(bool) {}
    virtual void onBlockedStateChanged(bool) {}
    virtual void onRunningStateChanged(bool) {}

private:
    bool m_enabled = false;
    bool m_blocked = false;
};
