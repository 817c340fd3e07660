// main() of the test programs that drive widgets and signal spies: the ts/ and plugin/ tests.
#include <gtest/gtest.h>

#include "tests/host_faults.h"

#include <QApplication>
#include <QMap>
#include <QMetaType>

#include "sdk/ts3_sdk.h"

Q_DECLARE_METATYPE(PluginMenuType)
Q_DECLARE_METATYPE(PluginItemType)

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    failTestsOnHostFaults();
    // The plugin registers no type of its own (it may be unloaded); signal spies of this test program
    // need the client's enums and group maps.
    qRegisterMetaType<PluginMenuType>("PluginMenuType");
    qRegisterMetaType<PluginItemType>("PluginItemType");
    qRegisterMetaType<QMap<uint64, QString>>("QMap<uint64,QString>");
    return RUN_ALL_TESTS();
}
