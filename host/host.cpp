// Host construction, the routing to the current Host, recordings, failure injection and memory checks.
#include "host/host_impl.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace tandrel::host {

namespace {

// The one live Host; only the Host constructor and destructor write it, both while holding
// hostLifetimeMutex exclusively.
Host* g_current = nullptr;

// Makes sure the path ends in a slash, so "/tmp/abc" becomes "/tmp/abc/" and an empty path becomes
// "/".
std::string withSlash(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

}  // namespace

// A function-local static, so it is built on first use whichever file calls it first; trap calls
// and Host::current take it shared, Host construction and destruction take it exclusively.
std::shared_mutex& hostLifetimeMutex() {
    static std::shared_mutex mutex;
    return mutex;
}

// Takes no lock of its own; trapped calls it while holding the shared lifetime lock, so the Host
// cannot be cleared in between.
Host::Impl* currentImpl() { return g_current ? &g_current->impl() : nullptr; }

Host* Host::current() {
    std::shared_lock<std::shared_mutex> lock(hostLifetimeMutex());
    return g_current;
}

// Returns nullptr for any code not listed, so a caller can tell an unmapped code from a described
// one.
const char* errorText(unsigned int code) {
    switch (code) {
        case kErrorOk:
            return "ok";
        case kErrorUndefined:
            return "undefined error";
        case kErrorClientInvalidId:
            return "invalid clientID";
        case kErrorOkNoUpdate:
            return "ok, no update";
        case kErrorChannelAlreadyIn:
            return "already member of channel";
        case kErrorChannelMaxClients:
            return "max clients reached";
        case kErrorConnectionLost:
            return "connection lost";
        case kErrorChannelInvalidId:
            return "invalid channelID";
        case kErrorChannelInvalidPassword:
            return "invalid channel password";
        case kErrorConnectionInvalidId:
            return "invalid serverConnectionHandlerID";
        case kErrorParameterInvalid:
            return "invalid parameter";
        case kErrorNotConnected:
            return "not connected";
        default:
            return nullptr;
    }
}

// Indexes 0 to 5 in order, so 2 gives "WARNING"; -1 or 6 give "LEVEL?".
const char* logLevelName(int level) {
    static const char* const names[] = {"CRITICAL", "ERROR", "WARNING", "DEBUG", "INFO", "DEVEL"};
    return level >= 0 && level < 6 ? names[level] : "LEVEL?";
}

// Walks exactly length bytes, so a zero byte counts as a valid single-byte character; each lead
// byte fixes how many continuation bytes follow and the smallest value that form may encode.
bool isValidUtf8(const char* text, size_t length) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < length) {
        const unsigned char c = s[i];
        size_t extra = 0;
        uint32_t min = 0;
        uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            // Two-byte form: "é" is C3 A9, lead bits 0x03, then (0x03 << 6) | 0x29 = 0xE9, at
            // least 0x80 and so accepted; C0 80 decodes to 0 and is rejected as overlong.
            extra = 1, min = 0x80, code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, min = 0x800, code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, min = 0x10000, code = c & 0x07;
        } else {
            return false;  // a continuation byte without a lead, or 0xF8..0xFF
        }
        // length - i counts the lead byte itself, so a three-byte lead with only two bytes left
        // gives 2 <= 2 and fails; i < length keeps the subtraction from wrapping.
        if (length - i <= extra) return false;  // cut off before its last byte
        for (size_t k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            code = (code << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------

Host::Impl::Impl(Host& owner) : host(owner) {
    // The record is built in full first; pluginView is then taken from it.
    functions = makeFunctionRecord();
    // The copy below reads sizeof(TS3Functions) bytes out of functions, so the record must be at
    // least that large.
    static_assert(sizeof(TS3Functions) <= sizeof(ClientFunctionRecord), "the plugin reads a prefix of the record");
    std::memcpy(&pluginView, &functions, sizeof pluginView);
}

// Logs every call with its thread and counts it before looking for an injected failure, so a
// failed call still shows up in clientCalls and callCount.
unsigned int Host::Impl::beginCall(const char* function) {
    std::lock_guard<std::mutex> lock(mutex);
    append(clientCalls, ClientCall{function, std::this_thread::get_id()});
    ++callCounts[function];
    auto it = failures.find(function);
    if (it == failures.end()) return kErrorOk;
    const unsigned int code = it->second.code;
    // remaining is -1 for a failure without end and is never counted down; a positive count drops
    // by one per call and the entry goes once it reaches zero, so a failure set for 2 calls fails
    // two calls and the third returns kErrorOk.
    if (it->second.remaining > 0 && --it->second.remaining == 0) failures.erase(it);
    return code;
}

void Host::Impl::recordPluginCall(const char* entryPoint) {
    std::lock_guard<std::mutex> lock(mutex);
    append(pluginCalls, std::string(entryPoint));
}

void Host::Impl::addProblem(const std::string& problem) {
    std::lock_guard<std::mutex> lock(mutex);
    append(pluginProblems, problem);
}

// addProblem releases the Impl mutex before reportFault runs, so the fault handler never runs
// while that mutex is held.
void Host::Impl::addFault(const std::string& fault) {
    addProblem(fault);
    reportFault(fault);
}

namespace {
std::mutex g_faultMutex;
// While no handler is set, reportFault writes faults to stderr.
std::function<void(const std::string&)> g_faultHandler;
}  // namespace

void setFaultHandler(std::function<void(const std::string&)> handler) {
    std::lock_guard<std::mutex> lock(g_faultMutex);
    g_faultHandler = std::move(handler);
}

// Copies the handler under the lock and calls it after releasing the lock, so a handler may itself
// call setFaultHandler without blocking on g_faultMutex.
void reportFault(const std::string& fault) {
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard<std::mutex> lock(g_faultMutex);
        handler = g_faultHandler;
    }
    if (handler) handler(fault);
    else std::fprintf(stderr, "tandrel-host: fault: %s\n", fault.c_str());
}

// Saves the handler in place and installs one that collects into this object; collectors nest,
// each restoring the one it replaced, and while an inner collector is installed faults reach only
// that inner one.
ScopedFaultCollector::ScopedFaultCollector() {
    std::lock_guard<std::mutex> lock(g_faultMutex);
    previous_ = std::move(g_faultHandler);
    g_faultHandler = [this](const std::string& fault) {
        // Faults can arrive from several threads, hence a mutex of the collector's own.
        std::lock_guard<std::mutex> lock(mutex_);
        faults_.push_back(fault);
    };
}

ScopedFaultCollector::~ScopedFaultCollector() {
    std::lock_guard<std::mutex> lock(g_faultMutex);
    g_faultHandler = std::move(previous_);
}

// Returns a copy, so the caller can read it while more faults arrive.
std::vector<std::string> ScopedFaultCollector::faults() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
}

ConnectionRec* Host::Impl::findConnectionLocked(uint64 id) {
    auto it = connections.find(id);
    return it == connections.end() ? nullptr : &it->second;
}

// Throws std::invalid_argument naming the id when no such connection exists.
ConnectionRec& Host::Impl::connectionOrThrowLocked(uint64 id) {
    ConnectionRec* connection = findConnectionLocked(id);
    if (!connection) throw std::invalid_argument("tandrel-host: no connection " + std::to_string(id));
    return *connection;
}

// The connection is checked first, so a missing connection is reported before a missing client.
ClientInfo& Host::Impl::clientOrThrowLocked(uint64 connection, anyID client) {
    ConnectionRec& rec = connectionOrThrowLocked(connection);
    auto it = rec.clients.find(client);
    if (it == rec.clients.end())
        throw std::invalid_argument("tandrel-host: no client " + std::to_string(client) + " on connection " +
                                    std::to_string(connection));
    return it->second;
}

// Tells an unknown id (kErrorConnectionInvalidId) apart from a known connection that is not
// established (kErrorNotConnected); out is written only on kErrorOk.
unsigned int Host::Impl::established(uint64 id, ConnectionRec** out) {
    ConnectionRec* connection = findConnectionLocked(id);
    if (!connection) return kErrorConnectionInvalidId;
    if (connection->info.status != STATUS_CONNECTION_ESTABLISHED) return kErrorNotConnected;
    *out = connection;
    return kErrorOk;
}

// The main thread is the one the QCoreApplication object lives on.
bool Host::Impl::onMainThread() const { return QThread::currentThread() == mainThreadObject->thread(); }

// pendingEvents is raised before queuing and lowered after fn returns, so while it is non-zero
// some posted work is queued or still running.
void Host::Impl::post(std::function<void()> fn) {
    ++pendingEvents;
    // The dispatcher lives on the main thread and the connection is queued, so fn runs later in
    // the main event loop whichever thread posted it.
    QMetaObject::invokeMethod(
        dispatcher.get(),
        [this, fn = std::move(fn)] {
            fn();
            --pendingEvents;
        },
        Qt::QueuedConnection);
}

// On the main thread fn runs at once, before this returns; from any other thread it is only
// queued, so the caller cannot count on it having run yet.
void Host::Impl::runOnMain(std::function<void()> fn) {
    if (onMainThread()) fn();
    else post(std::move(fn));
}

// ---------------------------------------------------------------------------------------------

Host::Host() : d_(new Impl(*this)) {
    // The dispatcher and main-thread checks need an application object, so without one
    // construction stops.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        std::fprintf(stderr, "tandrel-host: a QCoreApplication must exist before the Host\n");
        std::abort();
    }
    d_->mainThreadObject = app;
    d_->dispatcher.reset(new QObject);
    // Moved to the application's thread so queued work runs there even when the Host is built on
    // another thread.
    d_->dispatcher->moveToThread(app->thread());

    d_->configDir.reset(new QTemporaryDir);
    d_->resourcesDir.reset(new QTemporaryDir);
    if (!d_->configDir->isValid() || !d_->resourcesDir->isValid()) {
        std::fprintf(stderr, "tandrel-host: cannot create temporary folders\n");
        std::abort();
    }
    // Stored with a trailing slash, so file names can be appended directly.
    d_->configPath = withSlash(d_->configDir->path().toStdString());
    d_->resourcesPath = withSlash(d_->resourcesDir->path().toStdString());

    // Registration comes last and under the exclusive lock, so a trap never sees a Host that is
    // only partly built; a second Host stops the process.
    std::unique_lock<std::shared_mutex> lock(hostLifetimeMutex());
    if (g_current) {
        std::fprintf(stderr, "tandrel-host: only one Host may exist at a time\n");
        std::abort();
    }
    g_current = this;
}

Host::~Host() {
    // The audio stream stops and the plugin unloads while this Host is still current, so client
    // calls the plugin makes during unload still reach it.
    d_->audio.stopStream();
    if (d_->pluginState.load() != PluginState::None) unloadPlugin();
    d_->audio.stop();
    {
        // Waits for client function calls still running on other threads.
        std::unique_lock<std::shared_mutex> lock(hostLifetimeMutex());
        g_current = nullptr;
    }
    // Queued lambdas capture this Impl, so destroying the dispatcher keeps them from running after
    // the Host is gone.
    d_->dispatcher.reset();  // drops events still queued
}

const ClientFunctionRecord& Host::functionRecord() const { return d_->functions; }

// The plugin-facing copy made in the Impl constructor.
const TS3Functions& Host::functions() const { return d_->pluginView; }

// ----- Failure injection -----

void Host::failFunction(const std::string& function, unsigned int code, int times) {
    // The name is checked before taking the mutex; an unknown name throws instead of setting a
    // failure that would never fire.
    const auto& names = functionNames();
    if (std::find(names.begin(), names.end(), function) == names.end())
        throw std::invalid_argument("tandrel-host: no client function named " + function);
    std::lock_guard<std::mutex> lock(d_->mutex);
    // times 0 removes any failure set for the function, any negative value becomes -1 and fails
    // every call, a positive count fails that many calls; a new setting replaces an earlier one.
    if (times == 0) {
        d_->failures.erase(function);
        return;
    }
    d_->failures[function] = Impl::Failure{code, times < 0 ? -1 : times};
}

void Host::clearFailure(const std::string& function) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    d_->failures.erase(function);
}

void Host::clearFailures() {
    std::lock_guard<std::mutex> lock(d_->mutex);
    d_->failures.clear();
}

// ----- Recordings -----

#define TANDREL_RECORD_GETTER(Type, method, member)  \
    std::vector<Type> Host::method() const {         \
        std::lock_guard<std::mutex> lock(d_->mutex); \
        return d_->member;                           \
    }
// Each getter copies the list under the mutex, so it can be read while other threads keep adding
// to it; note that infoUpdateRequests reads the member infoUpdates.
TANDREL_RECORD_GETTER(LogLine, logLines, logLines)
TANDREL_RECORD_GETTER(ChatLine, chatLines, chatLines)
TANDREL_RECORD_GETTER(WaveFile, waveFiles, waveFiles)
TANDREL_RECORD_GETTER(InfoUpdateRequest, infoUpdateRequests, infoUpdates)
TANDREL_RECORD_GETTER(InfoDataRequest, infoDataRequests, infoDataRequests)
TANDREL_RECORD_GETTER(MenuEnableCall, menuEnableCalls, menuEnableCalls)
TANDREL_RECORD_GETTER(MoveRequest, moveRequests, moveRequests)
TANDREL_RECORD_GETTER(MuteRequest, muteRequests, muteRequests)
TANDREL_RECORD_GETTER(Call3D, calls3D, calls3D)
TANDREL_RECORD_GETTER(SelfVariableSet, selfVariableSets, selfVariableSets)
TANDREL_RECORD_GETTER(ClientCall, clientCalls, clientCalls)
TANDREL_RECORD_GETTER(std::string, pluginCalls, pluginCalls)
TANDREL_RECORD_GETTER(std::string, pluginProblems, pluginProblems)
#undef TANDREL_RECORD_GETTER

std::vector<std::string> Host::logTexts() const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    std::vector<std::string> texts;
    for (const LogLine& line : d_->logLines) texts.push_back(line.text);
    return texts;
}

// An empty substring matches any line, so it returns true whenever at least one line is logged.
bool Host::hasLogLine(const std::string& substring) const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    for (const LogLine& line : d_->logLines)
        if (line.text.find(substring) != std::string::npos) return true;
    return false;
}

// A function never called, or not called since clearRecords, gives 0.
size_t Host::callCount(const std::string& function) const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    auto it = d_->callCounts.find(function);
    return it == d_->callCounts.end() ? 0 : it->second;
}

// Clears the recordings and call counts only; injected failures, sinks, the record limit and
// memory tracking stay as they are.
void Host::clearRecords() {
    std::lock_guard<std::mutex> lock(d_->mutex);
    d_->logLines.clear();
    d_->chatLines.clear();
    d_->waveFiles.clear();
    d_->infoUpdates.clear();
    d_->infoDataRequests.clear();
    d_->menuEnableCalls.clear();
    d_->moveRequests.clear();
    d_->muteRequests.clear();
    d_->calls3D.clear();
    d_->selfVariableSets.clear();
    d_->clientCalls.clear();
    d_->callCounts.clear();
    d_->pluginCalls.clear();
    d_->pluginProblems.clear();
}

void Host::setLogSink(std::function<void(const LogLine&)> sink) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    d_->logSink = std::move(sink);
}

void Host::setActionSink(std::function<void(const ClientAction&)> sink) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    d_->actionSink = std::move(sink);
}

// The sink is copied under the mutex and called outside it, so a sink may call back into Host
// methods that lock the same mutex without deadlocking.
void Host::Impl::notifyAction(ClientAction action) {
    std::function<void(const ClientAction&)> sink;
    {
        std::lock_guard<std::mutex> lock(mutex);
        sink = actionSink;
    }
    if (sink) sink(action);
}

void Host::setRecordLimit(size_t limit) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    d_->recordLimit = limit;
}

// ----- Memory -----

size_t Host::outstandingAllocations() const { return d_->memory.outstanding(); }

std::vector<std::string> Host::outstandingAllocationOrigins() const { return d_->memory.outstandingOrigins(); }

size_t Host::totalAllocations() const { return d_->memory.total(); }

size_t Host::badFrees() const { return d_->memory.badFrees(); }

size_t Host::doubleFrees() const { return d_->memory.doubleFrees(); }

// Gives an empty string when nothing is wrong; two outstanding blocks from a and b plus one bad
// free give "2 block(s) handed out and never released through freeMemory (from a b); 1 freeMemory
// call(s) ... (0 double free(s))".
std::string Host::memoryProblems() const {
    std::ostringstream out;
    const auto origins = d_->memory.outstandingOrigins();
    if (!origins.empty()) {
        out << origins.size() << " block(s) handed out and never released through freeMemory (from";
        for (const auto& origin : origins) out << ' ' << origin;
        out << ")";
    }
    const size_t bad = d_->memory.badFrees();
    if (bad > 0) {
        // The separator is written only when the outstanding-block part came first.
        if (!origins.empty()) out << "; ";
        out << bad << " freeMemory call(s) with a pointer the client did not hand out or that was released already ("
            << d_->memory.doubleFrees() << " double free(s))";
    }
    return out.str();
}

void Host::resetMemoryTracking() { d_->memory.reset(); }

}  // namespace tandrel::host
