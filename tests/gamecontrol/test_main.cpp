/*
 * Creates the Qt core application, initializes GoogleTest, calls failTestsOnHostFaults, then runs
 * all tests.
 */
#include <gtest/gtest.h>

#include "tests/host_faults.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    failTestsOnHostFaults();
    return RUN_ALL_TESTS();
}
