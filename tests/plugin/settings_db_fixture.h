#pragma once

#include <QString>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "host/host.h"

// Writes a client settings database (tables Application and Notifications, key/value rows) like the
// client keeps in its configuration folder.
inline void writeClientSettingsDb(const QString& folder, const std::vector<std::pair<QString, QString>>& application,
                                  const std::vector<std::pair<QString, QString>>& notifications) {
    const auto rows = [](const std::vector<std::pair<QString, QString>>& from) {
        tandrel::host::SettingsRows to;
        for (const auto& row : from) to.emplace_back(row.first.toStdString(), row.second.toStdString());
        return to;
    };
    std::string folderPath = folder.toStdString();
    if (folderPath.empty() || folderPath.back() != '/') folderPath += '/';
    std::string error;
    if (!tandrel::host::writeSettingsDb(folderPath, rows(application), rows(notifications), &error))
        ADD_FAILURE() << error;
}
