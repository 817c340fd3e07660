// Fixtures shared by the client simulator's tests.
#pragma once

#include "host/host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tandrel::host::test {

// A Host with the default scene; fails the test on a leak or a bad free of client memory.
class HostTest : public ::testing::Test {
protected:
    // host is declared before scene and f, so it is built first; both initialisers read from it.
    HostTest() : scene(host.buildDefaultScene()), f(host.functions()) {}
    void TearDown() override { EXPECT_EQ(host.memoryProblems(), ""); }

    Host host;
    DefaultScene scene;
    // Points into host's function table and is valid only while host lives.
    const TS3Functions& f;
};

// The test plugin loaded with dlopen, not yet started.
class PluginTest : public HostTest {
protected:
    // Loads the test plugin, takes its nine exported test hooks, then calls its reset hook before
    // any test code runs.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(host.loadPlugin(TANDREL_TEST_PLUGIN_PATH, &error)) << error;
        resolve(journal_, "tandrel_test_plugin_journal");
        resolve(reset_, "tandrel_test_plugin_reset");
        resolve(setInitResult, "tandrel_test_plugin_set_init_result");
        resolve(setMenuMode, "tandrel_test_plugin_set_menu_mode");
        resolve(allocations, "tandrel_test_plugin_allocations");
        resolve(frees, "tandrel_test_plugin_frees");
        resolve(voiceBlocks, "tandrel_test_plugin_voice_blocks");
        resolve(voiceThread, "tandrel_test_plugin_voice_thread");
        resolve(voiceOnInitThread, "tandrel_test_plugin_voice_on_init_thread");
        reset_();
    }

    void TearDown() override {
        // The plugin is unloaded before the base class's memory check runs.
        host.unloadPlugin();
        HostTest::TearDown();
    }

    void start() {
        std::string error;
        ASSERT_TRUE(host.startPlugin(kDefaultPluginId, &error)) << error;
    }

    // Splits the journal at '\n', so text after the last newline is not returned. Then drops the
    // first journalMark_ lines; min keeps the erase in range when the journal has fewer lines than
    // the mark.
    std::vector<std::string> journal() const {
        std::vector<std::string> lines;
        std::string text = journal_();
        size_t begin = 0;
        for (size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1)
            lines.push_back(text.substr(begin, end - begin));
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(journalMark_, lines.size())));
        return lines;
    }

    // Later journal reads leave out what the plugin noted so far.
    void clearJournal() {
        // Zeroing the mark first makes journal() count every line. Otherwise the new mark would
        // leave out the lines already hidden and end up too small.
        journalMark_ = 0;
        journalMark_ = journal().size();
    }

    // Substring match in any line, unlike journalHas, which needs a whole line to be equal.
    bool journalMentions(const std::string& text) const {
        for (const std::string& entry : journal())
            if (entry.find(text) != std::string::npos) return true;
        return false;
    }

    bool journalHas(const std::string& line) const {
        for (const std::string& entry : journal())
            if (entry == line) return true;
        return false;
    }

    template <typename Fn>
    void resolve(Fn*& fn, const char* name) {
        // The library hands back an untyped symbol address, which is cast to the pointer type of
        // the member being filled.
        fn = reinterpret_cast<Fn*>(host.pluginLibrary()->symbol(name));
        ASSERT_NE(fn, nullptr) << name;
    }

    // Number of leading journal lines that journal() leaves out.
    size_t journalMark_ = 0;
    const char* (*journal_)() = nullptr;
    void (*reset_)() = nullptr;
    void (*setInitResult)(int) = nullptr;
    void (*setMenuMode)(int) = nullptr;
    int (*allocations)() = nullptr;
    int (*frees)() = nullptr;
    int (*voiceBlocks)() = nullptr;
    unsigned long (*voiceThread)() = nullptr;
    int (*voiceOnInitThread)() = nullptr;
};

}  // namespace tandrel::host::test
