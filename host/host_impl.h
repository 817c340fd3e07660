// Internal state of the client simulator, shared by the host/ implementation files.
#pragma once

#include "host/host.h"

#include <QObject>
#include <QTemporaryDir>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

namespace tandrel::host {

// Tracks every block the client functions hand out, for freeMemory and the leak checks.
class MemoryTracker {
public:
    ~MemoryTracker();
    void* allocate(size_t bytes, const char* origin);
    char* allocateString(const std::string& text, const char* origin);
    // kErrorOk for a null pointer or a block handed out and not yet released; otherwise the
    // free is counted as bad (and as double when the block was released before), nothing is freed,
    // and kErrorParameterInvalid is returned.
    unsigned int release(void* pointer);

    size_t outstanding() const;
    std::vector<std::string> outstandingOrigins() const;
    size_t total() const;
    size_t badFrees() const;
    size_t doubleFrees() const;
    void reset();

private:
    mutable std::mutex mutex_;
    std::unordered_map<void*, std::string> outstanding_;
    std::unordered_set<void*> released_;
    size_t total_ = 0;
    size_t badFrees_ = 0;
    size_t doubleFrees_ = 0;
};

// One server connection's audio thread. The client plays every server connection on a playback
// device of its own, so the blocks of different connections reach the plugin on different threads,
// at the same time. Runs voice blocks on request and, in streaming mode, keeps delivering blocks for
// the connection's talkers, and a tail of blocks for those who stopped.
class AudioThread {
public:
    AudioThread(Host::Impl& host, uint64 connection);
    ~AudioThread() { stop(); }
    std::thread::id id() const { return id_; }
    // Runs the task on this thread and waits for it.
    void run(const std::function<void()>& task);
    void startStream(const VoiceStreamOptions& options);
    // Returns after the current round; no block is delivered after it.
    void stopStream();
    void stop();

private:
    void loop();
    // Delivers one block to every talker and tail of the connection; returns its frames.
    int streamRound();
    void deliver(anyID client, int frames, const std::function<void(uint64, anyID, const short*, int, int)>& observer);

    Host::Impl& host_;
    const uint64 connection_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable roundDone_;
    std::deque<std::function<void()>> tasks_;
    bool quit_ = false;
    bool streaming_ = false;
    bool inRound_ = false;
    // The stream's state: written by startStream while no round runs, used by the rounds.
    VoiceStreamOptions options_;
    uint64_t round_ = 0;
    std::vector<short> buffer_;
    std::vector<anyID> talking_;          // the talkers of the last round, in id order
    std::map<anyID, int> tail_;           // blocks still to come for those who stopped
    std::map<anyID, uint64_t> position_;  // frames of the generated sine so far, per talker
    std::thread thread_;                  // last: starts once everything above exists
    std::thread::id id_;
};

// The audio threads of all connections, created on first use of a connection. While a stream runs,
// a watcher gives every connection of the model (also those added later) its streaming thread.
class AudioThreads {
public:
    explicit AudioThreads(Host::Impl& host) : host_(host) {}
    ~AudioThreads() { stop(); }
    std::thread::id id(uint64 connection);
    void run(uint64 connection, const std::function<void()>& task);
    void startStream(const VoiceStreamOptions& options);
    void stopStream();
    bool streaming() const { return streaming_.load(); }
    void stop();  // stops the stream and ends every thread

private:
    AudioThread& threadLocked(uint64 connection);  // mutex_ held; creates the thread when needed
    void streamNewConnections();
    void watch();

    Host::Impl& host_;
    std::mutex mutex_;
    std::map<uint64, std::unique_ptr<AudioThread>> threads_;
    VoiceStreamOptions options_;  // of the running stream
    std::set<uint64> streamed_;   // connections whose thread streams
    std::atomic<bool> streaming_{false};
    std::mutex watchMutex_;
    std::condition_variable watchWake_;
    bool watchQuit_ = false;
    std::thread watcher_;
};

struct ConnectionRec {
    ConnectionInfo info;  // channels and clients are kept in the maps below, not in info
    std::map<uint64, ChannelInfo> channels;
    std::map<anyID, ClientInfo> clients;
    uint64 nextChannelId = 1;
    std::map<size_t, int> pendingSelfInts;  // setClientSelfVariableAsInt, waiting for the flush
};

enum class PluginState { None, Loaded, FunctionsSet, Registered, Initialised, ShutDown };

struct Host::Impl {
    explicit Impl(Host& host);

    Host& host;
    QObject* mainThreadObject = nullptr;  // context for events queued to the main thread
    std::unique_ptr<QObject> dispatcher;

    // ----- guarded by mutex -----
    mutable std::mutex mutex;
    std::map<uint64, ConnectionRec> connections;
    uint64 nextConnectionId = 1;
    uint64 currentConnection = 0;
    size_t requestSequence = 0;
    std::string configPath;
    std::string resourcesPath;

    struct Failure {
        unsigned int code = 0;
        int remaining = -1;  // -1: always
    };
    std::map<std::string, Failure> failures;

    size_t recordLimit = 1000000;
    std::vector<LogLine> logLines;
    std::vector<ChatLine> chatLines;
    std::vector<WaveFile> waveFiles;
    std::vector<InfoUpdateRequest> infoUpdates;
    std::vector<InfoDataRequest> infoDataRequests;
    std::vector<MenuEnableCall> menuEnableCalls;
    std::vector<MoveRequest> moveRequests;
    std::vector<MuteRequest> muteRequests;
    std::vector<Call3D> calls3D;
    std::vector<SelfVariableSet> selfVariableSets;
    std::vector<ClientCall> clientCalls;
    std::map<std::string, size_t> callCounts;
    std::vector<std::string> pluginCalls;
    std::vector<std::string> pluginProblems;
    std::function<void(const LogLine&)> logSink;
    std::function<void(const ClientAction&)> actionSink;
    std::function<void(uint64, anyID, const short*, int, int)> voiceObserver;

    // Plugin state: written on the main thread only, while no audio stream runs.
    std::unique_ptr<PluginLibrary> library;
    PluginEntryPoints plugin;
    bool hasPlugin = false;
    std::atomic<PluginState> pluginState{PluginState::None};
    std::string pluginId;             // guarded by mutex
    PluginInfo pluginInfo;            // guarded by mutex
    std::vector<MenuItem> menuItems;  // guarded by mutex
    std::string pluginIcon;           // guarded by mutex
    int lastInitResult = 0;

    std::unique_ptr<QTemporaryDir> configDir;
    std::unique_ptr<QTemporaryDir> resourcesDir;

    ClientFunctionRecord functions{};
    TS3Functions pluginView{};  // the record as the plugin's header reads it, for tests
    MemoryTracker memory;
    std::atomic<int> pendingEvents{0};
    std::atomic<size_t> voiceBlocks{0};
    AudioThreads audio{*this};

    // ----- helpers (lock must be held where the name ends in Locked) -----
    template <typename T>
    void append(std::vector<T>& list, T item) {
        if (recordLimit > 0 && list.size() >= recordLimit)
            list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() / 2 + 1));
        list.push_back(std::move(item));
    }
    // Records a client function call; returns the injected failure code, or 0.
    unsigned int beginCall(const char* function);
    void recordPluginCall(const char* entryPoint);
    void addProblem(const std::string& problem);
    // A problem the real client would punish (crash, wrong text, ...): recorded and reported.
    void addFault(const std::string& fault);
    // The text as the client reads it (UTF-8); a fault when it is not valid UTF-8.
    std::string utf8Text(const std::string& what, const char* text, size_t length);
    // Hands the action to the action sink, if any. Call without the lock held.
    void notifyAction(ClientAction action);

    ConnectionRec* findConnectionLocked(uint64 id);
    ConnectionRec& connectionOrThrowLocked(uint64 id);
    ClientInfo& clientOrThrowLocked(uint64 connection, anyID client);
    // Connection that exists and is established: kErrorOk, or the code the client gives.
    unsigned int established(uint64 id, ConnectionRec** out);

    bool onMainThread() const;
    // Runs fn now when on the main thread, else queues it there.
    void runOnMain(std::function<void()> fn);
    void post(std::function<void()> fn);
    bool running() const { return pluginState.load() == PluginState::Initialised; }
};

// Routing of the C function pointers to the one current Host.
std::shared_mutex& hostLifetimeMutex();
Host::Impl* currentImpl();  // call with hostLifetimeMutex() held (shared)
void setCurrentHost(Host* host);

// The record of the modelled functions at their slots, traps everywhere else.
ClientFunctionRecord buildFunctionRecord(const std::vector<std::pair<const char*, ClientFunction>>& modelled);
ClientFunctionRecord makeFunctionRecord();  // the simulator's own functions

}  // namespace tandrel::host
