#pragma once

#include <gtest/gtest.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gamecontrol/tandrel.h"
#include "host/host.h"
#include "ts/ts3_functions.h"

// A game-control server on a free port of the loopback interface, with the simulated client's
// default scene behind it and an HTTP client in front of it.
class GameControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        host = std::make_unique<tandrel::host::Host>();
        scene = host->buildDefaultScene();
        ts3Functions = host->functions();
        StartServer();
    }

    void TearDown() override {
        client.reset();
        tandrel.reset();
        EXPECT_EQ(host->memoryProblems(), "");
        host.reset();
        ts3Functions = TS3Functions{};
    }

    void StartServer(const GameControlEndpoint& endpoint = {"127.0.0.1", 0, 5}) {
        tandrel = std::make_unique<Tandrel>(endpoint);
        port = tandrel->WaitUntilListening();
        ASSERT_GT(port, 0);
        client = std::make_unique<httplib::Client>("127.0.0.1", port);
        client->set_keep_alive(true);
    }

    httplib::Result Post(const std::string& path, const std::string& body = "", const httplib::Headers& headers = {}) {
        return client->Post(path.c_str(), headers, body, "application/json");
    }

    // Binds the server to the scene's connection, with a watchdog that stays quiet for a day.
    void Assign(uint64 defaultChannel = 0) {
        auto ping = Post("/ping");
        ASSERT_TRUE(ping) << httplib::to_string(ping.error());
        const std::string body = "[{\"ConnectionID\":" + std::to_string(scene.connection) + ",\"DefaultChannelID\":" +
                                 std::to_string(defaultChannel ? defaultChannel : scene.lobby) +
                                 ",\"DefaultChannelPassword\":\"\",\"PingWatchdogTimeout\":86400}]";
        auto res = Post("/initialize", body);
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        ASSERT_EQ(res->status, 200);
    }

    // Client function calls other than logging, which every route may do.
    size_t ClientCallsWithoutLogging() const {
        const auto calls = host->clientCalls();
        return static_cast<size_t>(
            std::count_if(calls.begin(), calls.end(), [](const auto& call) { return call.function != "logMessage"; }));
    }

    bool WaitFor(const std::function<bool()>& predicate, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!predicate()) {
            if (std::chrono::steady_clock::now() > until) return false;
            // The server's answers to requests arrive as events on this (the main) thread.
            host->processEvents(5);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    std::unique_ptr<tandrel::host::Host> host;
    tandrel::host::DefaultScene scene;
    std::unique_ptr<Tandrel> tandrel;
    std::unique_ptr<httplib::Client> client;
    int port = 0;
};

// A raw exchange on a fresh connection: writes everything, then reads until the server closes or
// goes quiet. For requests the HTTP client cannot make.
std::string RawExchange(int port, const std::string& bytes, int quietMs = 300);
