#pragma once

#include <gtest/gtest.h>

#include <QString>

#include <memory>
#include <ostream>

#include "host/host.h"
#include "ts/ts3_functions.h"

// A simulated client whose function table the plugin code linked into the test calls directly.
class SimulatedClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        host = std::make_unique<tandrel::host::Host>();
        ts3Functions = host->functions();
    }
    void TearDown() override {
        host->processEvents(1000);
        EXPECT_EQ(host->memoryProblems(), "");
        EXPECT_TRUE(host->pluginProblems().empty());
        host.reset();
        ts3Functions = TS3Functions{};
    }

    std::unique_ptr<tandrel::host::Host> host;
};

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
