// Every fault the client simulator notices in the plugin (a trapped function slot, a main-thread
// function called elsewhere, a text that is not UTF-8, ...) fails the test that caused it, on
// whichever thread it was noticed.
#pragma once

#include <gtest/gtest.h>

#include "host/host.h"

inline void failTestsOnHostFaults() {
    tandrel::host::setFaultHandler(
        [](const std::string& fault) { ADD_FAILURE() << "client simulator fault: " << fault; });
}
