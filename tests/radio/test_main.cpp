/*
 * Runs the radio tests in a QApplication on the offscreen platform unless QT_QPA_PLATFORM is set,
 * calling failTestsOnHostFaults first.
 */
#include <gtest/gtest.h>

#include "tests/host_faults.h"

#include <QApplication>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    failTestsOnHostFaults();
    return RUN_ALL_TESTS();
}
