// Qt needs an application object: the simulator's main-thread events and the text in spectrograms.
#include <QApplication>

#include <gtest/gtest.h>

#include "tests/host_faults.h"

#include <cstdlib>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    failTestsOnHostFaults();
    return RUN_ALL_TESTS();
}
