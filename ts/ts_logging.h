#pragma once

#include <QString>

#include "sdk/ts3_sdk.h"

// The plugin's one way of telling the user and the client's log about things. Free functions
// without state; Log may be called from any thread, ReportError from the client's main thread.
namespace TSLogging {

// One line in the client's log under the plugin's name. connection is 0 when the line belongs to
// no server tab. level is the client's log level (0 critical .. 5 devel).
void Log(const QString& message, uint64 connection, int level);
void Log(const QString& message, int level = LogLevel_INFO);

// Logs at level error with the client's text for errorCode appended, plays the client's error
// sound (unless silent) and prints a red, time-stamped line in the chat of the connection's tab,
// or of the current tab when connection is 0.
void ReportError(const QString& message, uint64 connection = 0, unsigned int errorCode = 0, bool silent = false);

// Used by ReportError only.
void PlayErrorSound(uint64 connection = 0);
bool ErrorSoundPath(QString& out);

}  // namespace TSLogging
