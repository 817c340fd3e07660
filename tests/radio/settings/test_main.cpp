#include <gtest/gtest.h>

#include "tests/host_faults.h"

#include <QApplication>
#include <QLocale>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    // Texts typed into and read from spin boxes use a decimal point.
    QLocale::setDefault(QLocale::c());
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    failTestsOnHostFaults();
    return RUN_ALL_TESTS();
}
