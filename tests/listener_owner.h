// Whether the listening TCP socket on a loopback port belongs to this process. Tests that talk to
// the plugin they started on its fixed port check it first, so that a tandrel-host or a voice client
// running beside them is never driven by mistake.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

inline bool ThisProcessListensOn(int port) {
    char wanted[8];
    std::snprintf(wanted, sizeof(wanted), ":%04X", port);
    std::string inode;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, node;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> node;
            if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == wanted) inode = node;
        }
    }
    if (inode.empty()) return false;
    const std::string target = "socket:[" + inode + "]";
    bool ours = false;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(fds)) {
            char link[256];
            const std::string path = std::string("/proc/self/fd/") + entry->d_name;
            const ssize_t n = ::readlink(path.c_str(), link, sizeof(link) - 1);
            if (n > 0 && std::string(link, static_cast<size_t>(n)) == target) ours = true;
        }
        ::closedir(fds);
    }
    return ours;
}

// Waits until this process listens on the port (the plugin's server binds on its own thread).
inline bool WaitUntilThisProcessListensOn(int port) {
    for (int i = 0; i < 500; ++i) {
        if (ThisProcessListensOn(port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}
