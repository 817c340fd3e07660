/*
 * Keeps the enabled and blocked flags behind the module's running state, calling the changed
 * flag's hook, then the running hook only on a real transition, then the signal.
 */
#include "radio/module.h"

#include "ts/ts_logging.h"
#include "ts/ts_metatypes.h"

Module::Module(QObject* parent) : QObject(parent) { registerTsMetaTypes(); }

void Module::Log(const QString& message, uint64 connection, int level) const {
    TSLogging::Log(objectName() + QStringLiteral(": ") + message, connection, level);
}

void Module::setEnabled(bool value) {
    if (value == m_enabled) return;
    // Read before the change: enabling while blocked leaves running false, so no running hook
    // fires.
    const bool wasRunning = isRunning();
    m_enabled = value;
    onEnabledStateChanged(value);
    if (isRunning() != wasRunning) onRunningStateChanged(isRunning());
    emit enabledSet(value);
}

void Module::setBlocked(bool value) {
    if (value == m_blocked) return;
    const bool wasRunning = isRunning();
    m_blocked = value;
    onBlockedStateChanged(value);
    if (isRunning() != wasRunning) onRunningStateChanged(isRunning());
    emit blockedSet(value);
}
