#pragma once

#include <QString>

#include "sdk/ts3_sdk.h"

class QWidget;

// Small helpers around the client's own data. Called on the client's main thread.
namespace TSHelpers {

// The text as UTF-8 (how the client reads every text a plugin hands over), cut to at most maxBytes
// bytes without splitting a character.
QByteArray Utf8Prefix(const QString& text, int maxBytes);

// A channel path names a channel by its own and its ancestors' names, from the top-level channel
// down, joined by kChannelDelimiter.
inline const QString kChannelDelimiter = QStringLiteral("__CH_DELIM__");

uint64 GetChannelIDFromPath(uint64 connection, const QString& path);  // 0 on failure
QString GetChannelPath(uint64 connection, uint64 channel);            // null on failure

QString ConfigFolder();
QString SettingsFilePath();
QString GetLanguage();  // null on failure
QWidget* FindMainWindow();
int IsQueryClient(uint64 connection, anyID client);

}  // namespace TSHelpers
