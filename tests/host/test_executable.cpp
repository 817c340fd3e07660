// tandrel-host runs a plugin until SIGINT and then shuts it down cleanly.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// status keeps -1 when no child was started; otherwise waitpid fills it with the raw wait status,
// which the tests decode with WIFEXITED and WEXITSTATUS.
struct HostRun {
    int status = -1;
    std::string output;
};

// Starts tandrel-host with the arguments, waits until its output contains `ready` (or it ends), sends
// `signal` and collects the rest of the output and the exit status.
HostRun runHost(const std::vector<std::string>& args, const std::string& ready, int signal) {
    HostRun run;
    int pipeFds[2];
    // Without a pipe nothing is started: the caller gets status -1 and empty output, so its
    // WIFEXITED assertion fails.
    if (pipe(pipeFds) != 0) return run;
    const pid_t pid = fork();
    // In the child, both stdout and stderr go into the write end, and both original descriptors
    // are closed before exec. argv[0] is the host path and the list ends with nullptr.
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(TANDREL_HOST_EXECUTABLE));
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // _exit on a failed exec keeps the child from running the test process's own exit
        // handlers; 127 marks the failure.
        _exit(127);
    }
    // The parent must drop its write end, or read would never return 0 after the child ends and
    // the loop would only stop at the deadline.
    close(pipeFds[1]);
    // An empty marker means no signal is ever sent, and the loop simply reads until end of file.
    bool signalled = ready.empty();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        pollfd fd{pipeFds[0], POLLIN, 0};
        // The 200 ms poll timeout lets the deadline be checked even while the child prints
        // nothing.
        if (poll(&fd, 1, 200) > 0) {
            char buffer[4096];
            const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            run.output.append(buffer, static_cast<size_t>(n));
        }
        // The whole collected output is searched, so a marker split across two reads is still
        // found; the signal is sent at most once.
        if (!signalled && run.output.find(ready) != std::string::npos) {
            kill(pid, signal);
            signalled = true;
        }
        // After 60 seconds the child is killed and reaped below, so the exit-status assertions
        // fail rather than hang.
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            break;
        }
    }
    close(pipeFds[0]);
    waitpid(pid, &run.status, 0);
    return run;
}

// A fresh folder for the voice files of one run.
std::string temporaryFolder() {
    // mkdtemp rewrites the XXXXXX in the writable array; on failure the runs share /tmp.
    char pattern[] = "/tmp/tandrel-host-test-XXXXXX";
    const char* folder = mkdtemp(pattern);
    return folder ? folder : "/tmp";
}

TEST(HostExecutable, ShutsThePluginDownOnSigintAndSigterm) {
    for (int signal : {SIGINT, SIGTERM}) {
        const HostRun run = runHost({"--out", temporaryFolder(), TANDREL_TEST_PLUGIN_PATH}, "init done", signal);
        ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
        EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
        EXPECT_NE(run.output.find("INFO     TestPlugin: init done"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("TestPlugin: shutdown"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("plugin unloaded"), std::string::npos) << run.output;
    }
}

TEST(HostExecutable, RefusesLibrariesItCannotLoad) {
    // Signal 0 is never sent because the marker is empty: the host must end by itself and name the
    // missing entry point.
    const HostRun broken = runHost({TANDREL_BROKEN_PLUGIN_PATH}, "", 0);
    ASSERT_TRUE(WIFEXITED(broken.status));
    EXPECT_NE(WEXITSTATUS(broken.status), 0);
    EXPECT_NE(broken.output.find("ts3plugin_onChannelGroupListFinishedEvent"), std::string::npos) << broken.output;

    const HostRun help = runHost({"--help"}, "", 0);
    ASSERT_TRUE(WIFEXITED(help.status));
    EXPECT_EQ(WEXITSTATUS(help.status), 0);
    EXPECT_NE(help.output.find("Usage:"), std::string::npos);
}

}  // namespace
