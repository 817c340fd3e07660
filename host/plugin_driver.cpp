// Driving the plugin the way the client does: loading, the lifecycle, and events on the main thread.
#include "host/host_impl.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstring>
#include <stdexcept>

namespace tandrel::host {

namespace {

// The client reads menu items until the null entry; a plugin that forgets it would make the client
// read on for ever, so the host gives up after this many.
constexpr size_t kMaxMenuItems = 4096;

// Maps a null pointer from an entry point to an empty string, so info functions returning null
// give empty fields instead of building a std::string from null.
std::string textOf(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace

// The client reads every text a plugin hands over as UTF-8.
std::string Host::Impl::utf8Text(const std::string& what, const char* text, size_t length) {
    // A failed check only records a fault; the bytes are still returned unchanged, so callers
    // always get the text. The length is taken as given, so NULs inside it are kept.
    if (!isValidUtf8(text, length)) addFault(what + " is not valid UTF-8");
    return std::string(text, length);
}

// ----- Loading -----

bool Host::loadPlugin(const std::string& path, std::string* error) {
    // Loading is refused in any state but None, so a second plugin needs unloadPlugin first. On a
    // failed load, only error is written and the host state stays untouched.
    if (d_->pluginState.load() != PluginState::None) {
        if (error) *error = "a plugin is loaded already";
        return false;
    }
    std::string reason;
    auto library = PluginLibrary::load(path, &reason);
    if (!library) {
        if (error) *error = reason;
        return false;
    }
    // The entry points are copied out before the library is moved in. They point into the opened
    // library, so they are valid only while d_->library lives; unloadPlugin clears both together.
    d_->plugin = library->entryPoints();
    d_->library = std::move(library);
    d_->hasPlugin = true;
    d_->pluginState = PluginState::Loaded;
    return true;
}

// Takes entry points with no library behind them, so d_->library stays null and pluginLibrary()
// returns null. A set with any null member is refused, which is the same rule PluginLibrary::load
// applies.
bool Host::attachPlugin(const PluginEntryPoints& entryPoints, std::string* error) {
    if (d_->pluginState.load() != PluginState::None) {
        if (error) *error = "a plugin is loaded already";
        return false;
    }
    const std::string missing = entryPoints.firstMissing();
    if (!missing.empty()) {
        if (error) *error = "the plugin lacks the entry point " + missing;
        return false;
    }
    d_->plugin = entryPoints;
    d_->hasPlugin = true;
    d_->pluginState = PluginState::Loaded;
    return true;
}

bool Host::hasPlugin() const { return d_->hasPlugin; }

const PluginEntryPoints& Host::plugin() const { return d_->plugin; }

PluginLibrary* Host::pluginLibrary() const { return d_->library.get(); }

// ----- Lifecycle -----

bool Host::startPlugin(const std::string& pluginId, std::string* error) {
    auto fail = [error](const std::string& text) {
        if (error) *error = text;
        return false;
    };
    if (!d_->hasPlugin) return fail("no plugin is loaded");
    // Only Loaded may start. After a failed init the state is Registered, so a second start fails
    // here until the plugin is unloaded and loaded again.
    if (d_->pluginState.load() != PluginState::Loaded) return fail("the plugin was started already");
    // The steps run in this order: info, version check, function pointers, id, init, menus. A
    // version mismatch leaves the state at Loaded and calls nothing past the info functions.
    const PluginInfo info = readPluginInfo();
    if (info.apiVersion != PLUGIN_API_VERSION)
        return fail("the plugin was written for interface version " + std::to_string(info.apiVersion) +
                    ", this client speaks version " + std::to_string(PLUGIN_API_VERSION));
    setFunctionPointers();
    registerPluginId(pluginId);
    const int result = initPlugin();
    // initMenus is skipped when init fails, so menuItems() keeps its earlier contents.
    if (result != 0) return fail("ts3plugin_init failed with " + std::to_string(result));
    initMenus();
    if (error) error->clear();
    return true;
}

// Each info function is called once, and the call is recorded before the plugin runs. Without a
// plugin, a default PluginInfo is returned and nothing is stored. The result is stored under the
// mutex so pluginInfo() can read it from other threads.
PluginInfo Host::readPluginInfo() {
    PluginInfo info;
    if (!d_->hasPlugin) return info;
    const PluginEntryPoints& ep = d_->plugin;
    d_->recordPluginCall("ts3plugin_name");
    info.name = textOf(ep.name());
    // Only the name is checked for UTF-8; the return value is dropped because info.name already
    // holds the same bytes.
    d_->utf8Text("plugin name", info.name.c_str(), info.name.size());
    d_->recordPluginCall("ts3plugin_version");
    info.version = textOf(ep.version());
    d_->recordPluginCall("ts3plugin_apiVersion");
    info.apiVersion = ep.apiVersion();
    d_->recordPluginCall("ts3plugin_author");
    info.author = textOf(ep.author());
    d_->recordPluginCall("ts3plugin_description");
    info.description = textOf(ep.description());
    d_->recordPluginCall("ts3plugin_infoTitle");
    info.infoTitle = textOf(ep.infoTitle());
    d_->recordPluginCall("ts3plugin_commandKeyword");
    info.commandKeyword = textOf(ep.commandKeyword());
    d_->recordPluginCall("ts3plugin_offersConfigure");
    info.offersConfigure = ep.offersConfigure();
    std::lock_guard<std::mutex> lock(d_->mutex);
    d_->pluginInfo = info;
    return info;
}

void Host::setFunctionPointers() {
    if (!d_->hasPlugin) throw std::logic_error("tandrel-host: no plugin is loaded");
    d_->recordPluginCall("ts3plugin_setFunctionPointers");
    d_->plugin.setFunctionPointers(d_->functions);
    // The state only moves forward from Loaded, so calling this again later never moves the state
    // back to FunctionsSet.
    if (d_->pluginState.load() == PluginState::Loaded) d_->pluginState = PluginState::FunctionsSet;
}

void Host::registerPluginId(const std::string& pluginId) {
    if (!d_->hasPlugin) throw std::logic_error("tandrel-host: no plugin is loaded");
    {
        std::lock_guard<std::mutex> lock(d_->mutex);
        d_->pluginId = pluginId;
    }
    d_->recordPluginCall("ts3plugin_registerPluginID");
    // The plugin must copy the id: the buffer lives only for the call.
    std::vector<char> buffer(pluginId.begin(), pluginId.end());
    buffer.push_back('\0');
    d_->plugin.registerPluginID(buffer.data());
    // Overwriting before the buffer is freed means a plugin that kept the pointer reads 'X's, not
    // the id.
    std::fill(buffer.begin(), buffer.end(), 'X');
    d_->pluginState = PluginState::Registered;
}

int Host::initPlugin() {
    if (!d_->hasPlugin) throw std::logic_error("tandrel-host: no plugin is loaded");
    d_->recordPluginCall("ts3plugin_init");
    // Events the plugin causes during init (a move it requests) are delivered after it returns.
    d_->pluginState = PluginState::Initialised;
    const int result = d_->plugin.init();
    // Kept for both outcomes so lastInitResult() reports the last init attempt even when it
    // failed.
    d_->lastInitResult = result;
    if (result != 0) d_->pluginState = PluginState::Registered;
    return result;
}

void Host::initMenus() {
    if (!d_->hasPlugin) throw std::logic_error("tandrel-host: no plugin is loaded");
    const PluginEntryPoints& ep = d_->plugin;
    // The client does not clear what it passes: the plugin must set both on every path.
    static char unsetItems[1];
    static char unsetIcon[] = "out-parameter left unset by the plugin";
    PluginMenuItem** items = reinterpret_cast<PluginMenuItem**>(unsetItems);
    char* icon = unsetIcon;
    d_->recordPluginCall("ts3plugin_initMenus");
    ep.initMenus(&items, &icon);
    // An unset array is recorded as a fault and then treated like null: no items are collected and
    // nothing is freed.
    if (items == reinterpret_cast<PluginMenuItem**>(unsetItems)) {
        d_->addFault("ts3plugin_initMenus left *menuItems unset");
        items = nullptr;
    }
    if (icon == unsetIcon) {
        d_->addFault("ts3plugin_initMenus left *menuIcon unset");
        icon = nullptr;
    }

    std::vector<MenuItem> collected;
    if (items) {
        size_t count = 0;
        while (count < kMaxMenuItems && items[count]) ++count;
        if (count == kMaxMenuItems)
            d_->addProblem("menu item array has no null terminator within " + std::to_string(kMaxMenuItems) +
                           " entries");
        for (size_t i = 0; i < count; ++i) {
            const PluginMenuItem* item = items[i];
            // The search is bounded by the buffer size, so a missing NUL shows as a length equal
            // to PLUGIN_MENU_BUFSZ. The text is then cut to PLUGIN_MENU_BUFSZ - 1 bytes, the room
            // left before a terminator.
            const size_t textLength = strnlen(item->text, PLUGIN_MENU_BUFSZ);
            const size_t iconLength = strnlen(item->icon, PLUGIN_MENU_BUFSZ);
            if (textLength == PLUGIN_MENU_BUFSZ)
                d_->addProblem("menu item " + std::to_string(item->id) + ": text not zero-terminated within " +
                               std::to_string(PLUGIN_MENU_BUFSZ) + " bytes");
            if (iconLength == PLUGIN_MENU_BUFSZ)
                d_->addProblem("menu item " + std::to_string(item->id) + ": icon not zero-terminated within " +
                               std::to_string(PLUGIN_MENU_BUFSZ) + " bytes");
            MenuItem menuItem;
            menuItem.type = item->type;
            menuItem.id = item->id;
            menuItem.text = d_->utf8Text("menu item " + std::to_string(item->id) + " text", item->text,
                                         std::min<size_t>(textLength, PLUGIN_MENU_BUFSZ - 1));
            menuItem.icon = d_->utf8Text("menu item " + std::to_string(item->id) + " icon", item->icon,
                                         std::min<size_t>(iconLength, PLUGIN_MENU_BUFSZ - 1));
            collected.push_back(menuItem);
        }
        // The client owns the items and the array now and gives them back to the plugin.
        for (size_t i = 0; i < count; ++i) {
            d_->recordPluginCall("ts3plugin_freeMemory");
            ep.freeMemory(items[i]);
        }
        d_->recordPluginCall("ts3plugin_freeMemory");
        ep.freeMemory(items);
    }
    std::string iconName;
    if (icon) {
        const size_t length = strnlen(icon, PLUGIN_MENU_BUFSZ);
        if (length == PLUGIN_MENU_BUFSZ)
            d_->addProblem("menu icon not zero-terminated within " + std::to_string(PLUGIN_MENU_BUFSZ) + " bytes");
        iconName = d_->utf8Text("menu icon", icon, std::min<size_t>(length, PLUGIN_MENU_BUFSZ - 1));
        d_->recordPluginCall("ts3plugin_freeMemory");
        // The icon is freed through the plugin only after its text has been copied into iconName.
        ep.freeMemory(icon);
    }
    // Items and icon are replaced under one lock, so a reader never sees items from one init
    // paired with an icon from another.
    std::lock_guard<std::mutex> lock(d_->mutex);
    d_->menuItems = std::move(collected);
    d_->pluginIcon = iconName;
}

void Host::shutdownPlugin() {
    // The audio stream stops in every state, even when no shutdown call follows.
    d_->audio.stopStream();
    const PluginState state = d_->pluginState.load();
    // Nothing, Loaded only, or already shut down means no call. Every other state is shut down,
    // including Registered after a failed init.
    if (!d_->hasPlugin || state == PluginState::None || state == PluginState::Loaded || state == PluginState::ShutDown)
        return;
    // The state is set before the call, so a repeated shutdownPlugin, even one reached during
    // ts3plugin_shutdown, returns early.
    d_->pluginState = PluginState::ShutDown;
    d_->recordPluginCall("ts3plugin_shutdown");
    d_->plugin.shutdown();
}

void Host::unloadPlugin() {
    d_->audio.stopStream();
    const PluginState state = d_->pluginState.load();
    // Shutdown runs here only from Initialised. The library is closed after that, and the entry
    // points are cleared so no pointers into the closed library remain.
    if (state == PluginState::Initialised) shutdownPlugin();
    d_->library.reset();
    d_->plugin = PluginEntryPoints();
    d_->hasPlugin = false;
    d_->pluginState = PluginState::None;
}

int Host::lastInitResult() const { return d_->lastInitResult; }

bool Host::pluginRunning() const { return d_->running(); }

// The getters copy under the mutex, so callers on other threads get a consistent snapshot.
PluginInfo Host::pluginInfo() const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    return d_->pluginInfo;
}

std::string Host::pluginId() const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    return d_->pluginId;
}

std::vector<MenuItem> Host::menuItems() const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    return d_->menuItems;
}

std::string Host::pluginIcon() const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    return d_->pluginIcon;
}

// ----- Events -----

namespace {

// Runs the event on the main thread (now, or queued from another thread) if the plugin runs.
bool deliver(Host::Impl& d, const char* entryPoint, std::function<void()> event) {
    // Checked twice: here, and again when the queued closure runs, since the plugin may stop in
    // between. true means queued, even if the later check skips the call.
    if (!d.running()) return false;
    // d is captured by reference, so the Impl must outlive every queued event. entryPoint must be
    // a string that lasts, such as a literal.
    d.runOnMain([&d, entryPoint, event = std::move(event)] {
        if (!d.running()) return;
        d.recordPluginCall(entryPoint);
        event();
    });
    return true;
}

}  // namespace

bool Host::setConnectStatus(uint64 connection, int status, unsigned int error) {
    {
        std::lock_guard<std::mutex> lock(d_->mutex);
        // An unknown connection throws here, before any state changes or event is queued.
        ConnectionRec& rec = d_->connectionOrThrowLocked(connection);
        rec.info.status = status;
        // On disconnect, every client's talk and whisper state is cleared, so later queries report
        // no one talking.
        if (status == STATUS_DISCONNECTED) {
            for (auto& entry : rec.clients) {
                entry.second.talkStatus = STATUS_NOT_TALKING;
                entry.second.whispering = false;
            }
        }
    }
    // The lock is released before delivery. If the event runs at once and the plugin calls back
    // into code that takes the std::mutex, holding it here would deadlock.
    Impl* d = d_.get();
    return deliver(*d_, "ts3plugin_onConnectStatusChangeEvent",
                   [d, connection, status, error] { d->plugin.onConnectStatusChangeEvent(connection, status, error); });
}

bool Host::connect(uint64 connection) {
    bool delivered = true;
    for (int status = STATUS_CONNECTING; status <= STATUS_CONNECTION_ESTABLISHED; ++status)
        delivered = setConnectStatus(connection, status) && delivered;
    return delivered;
}

bool Host::disconnect(uint64 connection, unsigned int error) {
    return setConnectStatus(connection, STATUS_DISCONNECTED, error);
}

bool Host::setCurrentTab(uint64 connection) {
    setCurrentConnection(connection);
    Impl* d = d_.get();
    return deliver(*d_, "ts3plugin_currentServerConnectionChanged",
                   [d, connection] { d->plugin.currentServerConnectionChanged(connection); });
}

bool Host::moveClient(uint64 connection, anyID client, uint64 newChannel, const std::string& message) {
    uint64 oldChannel = 0;
    {
        std::lock_guard<std::mutex> lock(d_->mutex);
        // Unknown client or channel throws before info.channel changes, so a failed move leaves
        // the record as it was.
        ClientInfo& info = d_->clientOrThrowLocked(connection, client);
        if (!d_->connectionOrThrowLocked(connection).channels.count(newChannel))
            throw std::invalid_argument("tandrel-host: no channel " + std::to_string(newChannel));
        oldChannel = info.channel;
        info.channel = newChannel;
    }
    return sendClientMoveEvent(connection, client, oldChannel, newChannel, RETAIN_VISIBILITY, message);
}

bool Host::moveClientBy(uint64 connection, anyID client, uint64 newChannel, anyID mover, const std::string& message) {
    uint64 oldChannel = 0;
    std::string moverName;
    std::string moverUniqueId;
    {
        std::lock_guard<std::mutex> lock(d_->mutex);
        ClientInfo& info = d_->clientOrThrowLocked(connection, client);
        const ClientInfo& moverInfo = d_->clientOrThrowLocked(connection, mover);
        // The mover's name and id are copied while locked, so the event carries its own strings
        // rather than references into the client map.
        moverName = moverInfo.nickname;
        moverUniqueId = moverInfo.uniqueId;
        if (!d_->connectionOrThrowLocked(connection).channels.count(newChannel))
            throw std::invalid_argument("tandrel-host: no channel " + std::to_string(newChannel));
        oldChannel = info.channel;
        info.channel = newChannel;
    }
    return sendClientMoveMovedEvent(connection, client, oldChannel, newChannel, RETAIN_VISIBILITY, mover, moverName,
                                    moverUniqueId, message);
}

anyID Host::clientConnects(uint64 connection, const std::string& nickname, uint64 channel, int type) {
    const anyID client = addClient(connection, nickname, channel, type);
    // The arrival is sent as a move from channel 0 with ENTER_VISIBILITY. The delivery result is
    // dropped, so the client is added even when no plugin runs.
    sendClientMoveEvent(connection, client, 0, channel, ENTER_VISIBILITY, "");
    return client;
}

namespace {

bool clientLeaves(Host::Impl& d, uint64 connection, anyID client, bool timeout, const std::string& message) {
    uint64 oldChannel = 0;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        oldChannel = d.clientOrThrowLocked(connection, client).channel;
    }
    // The closure is queued whether or not the plugin runs, because the client record must be
    // erased either way. The return value reports only whether the plugin ran at queue time.
    const bool running = d.running();
    Host::Impl* dp = &d;
    // The plugin may still ask about the client during the event; it is gone afterwards.
    d.runOnMain([dp, connection, client, oldChannel, timeout, message] {
        if (dp->running()) {
            if (timeout) {
                dp->recordPluginCall("ts3plugin_onClientMoveTimeoutEvent");
                dp->plugin.onClientMoveTimeoutEvent(connection, client, oldChannel, 0, LEAVE_VISIBILITY,
                                                    message.c_str());
            } else {
                dp->recordPluginCall("ts3plugin_onClientMoveEvent");
                dp->plugin.onClientMoveEvent(connection, client, oldChannel, 0, LEAVE_VISIBILITY, message.c_str());
            }
        }
        // Removal happens after the event, on the main thread. If the leaving client was our own,
        // ownClientId falls back to 0.
        std::lock_guard<std::mutex> lock(dp->mutex);
        if (ConnectionRec* rec = dp->findConnectionLocked(connection)) {
            rec->clients.erase(client);
            if (rec->info.ownClientId == client) rec->info.ownClientId = 0;
        }
    });
    return running;
}

}  // namespace

bool Host::clientDisconnects(uint64 connection, anyID client, const std::string& message) {
    return clientLeaves(*d_, connection, client, false, message);
}

bool Host::clientTimesOut(uint64 connection, anyID client, const std::string& message) {
    return clientLeaves(*d_, connection, client, true, message);
}

bool Host::sendClientMoveEvent(uint64 connection, anyID client, uint64 oldChannel, uint64 newChannel, int visibility,
                               const std::string& message) {
    Impl* d = d_.get();
    // [=] copies message into the closure, so c_str() stays valid when the queued event finally
    // runs.
    return deliver(*d_, "ts3plugin_onClientMoveEvent", [=] {
        d->plugin.onClientMoveEvent(connection, client, oldChannel, newChannel, visibility, message.c_str());
    });
}

bool Host::sendClientMoveTimeoutEvent(uint64 connection, anyID client, uint64 oldChannel, uint64 newChannel,
                                      int visibility, const std::string& message) {
    Impl* d = d_.get();
    return deliver(*d_, "ts3plugin_onClientMoveTimeoutEvent", [=] {
        d->plugin.onClientMoveTimeoutEvent(connection, client, oldChannel, newChannel, visibility, message.c_str());
    });
}

bool Host::sendClientMoveMovedEvent(uint64 connection, anyID client, uint64 oldChannel, uint64 newChannel,
                                    int visibility, anyID mover, const std::string& moverName,
                                    const std::string& moverUniqueId, const std::string& message) {
    Impl* d = d_.get();
    return deliver(*d_, "ts3plugin_onClientMoveMovedEvent", [=] {
        d->plugin.onClientMoveMovedEvent(connection, client, oldChannel, newChannel, visibility, mover,
                                         moverName.c_str(), moverUniqueId.c_str(), message.c_str());
    });
}

bool Host::setTalkStatus(uint64 connection, anyID client, int status, bool whispering) {
    // The talk state is stored even when no plugin runs, so host queries agree with the event the
    // plugin would get.
    setClientTalking(connection, client, status, whispering);
    Impl* d = d_.get();
    const int whisper = whispering ? 1 : 0;
    return deliver(*d_, "ts3plugin_onTalkStatusChangeEvent",
                   [=] { d->plugin.onTalkStatusChangeEvent(connection, status, whisper, client); });
}

bool Host::sendServerGroupList(uint64 connection, const std::vector<GroupEntry>& groups) {
    Impl* d = d_.get();
    if (!d->running()) return false;
    // groups is copied into the closure. running() is checked before each entry, so a plugin
    // stopping mid-list gets no further entries and no finished event.
    d->runOnMain([d, connection, groups] {
        for (const GroupEntry& group : groups) {
            if (!d->running()) return;
            d->recordPluginCall("ts3plugin_onServerGroupListEvent");
            d->plugin.onServerGroupListEvent(connection, group.id, group.name.c_str(), group.type, group.iconId,
                                             group.saveDb);
        }
        if (!d->running()) return;
        d->recordPluginCall("ts3plugin_onServerGroupListFinishedEvent");
        d->plugin.onServerGroupListFinishedEvent(connection);
    });
    return true;
}

bool Host::sendChannelGroupList(uint64 connection, const std::vector<GroupEntry>& groups) {
    Impl* d = d_.get();
    if (!d->running()) return false;
    // Same delivery rules as the server group list.
    d->runOnMain([d, connection, groups] {
        for (const GroupEntry& group : groups) {
            if (!d->running()) return;
            d->recordPluginCall("ts3plugin_onChannelGroupListEvent");
            d->plugin.onChannelGroupListEvent(connection, group.id, group.name.c_str(), group.type, group.iconId,
                                              group.saveDb);
        }
        if (!d->running()) return;
        d->recordPluginCall("ts3plugin_onChannelGroupListFinishedEvent");
        d->plugin.onChannelGroupListFinishedEvent(connection);
    });
    return true;
}

bool Host::clickMenuItem(uint64 connection, PluginMenuType type, int menuItemId, uint64 selectedItemId) {
    Impl* d = d_.get();
    // menuItemId is passed on as given; nothing compares it with the collected menu items.
    return deliver(*d_, "ts3plugin_onMenuItemEvent",
                   [=] { d->plugin.onMenuItemEvent(connection, type, menuItemId, selectedItemId); });
}

int Host::sendServerError(uint64 connection, const std::string& message, unsigned int error,
                          const std::string& returnCode, const std::string& extraMessage) {
    // Runs synchronously. -1 means no plugin runs or the caller is off the main thread, and the
    // plugin's own return of -1 reads the same.
    if (!d_->running() || !d_->onMainThread()) return -1;
    d_->recordPluginCall("ts3plugin_onServerErrorEvent");
    return d_->plugin.onServerErrorEvent(connection, message.c_str(), error, returnCode.c_str(), extraMessage.c_str());
}

int Host::sendCommand(uint64 connection, const std::string& command) {
    // Same synchronous rule and -1 meaning as sendServerError.
    if (!d_->running() || !d_->onMainThread()) return -1;
    d_->recordPluginCall("ts3plugin_processCommand");
    return d_->plugin.processCommand(connection, command.c_str());
}

std::optional<std::string> Host::requestInfoData(uint64 connection, uint64 itemId, PluginItemType type) {
    // Unlike the synchronous senders above, calling off the main thread throws rather than
    // returning a value.
    if (!d_->onMainThread()) throw std::logic_error("tandrel-host: requestInfoData must be called on the main thread");
    if (!d_->running()) return std::nullopt;
    static char unsetData[] = "out-parameter left unset by the plugin";
    char* data = unsetData;
    d_->recordPluginCall("ts3plugin_infoData");
    d_->plugin.infoData(connection, itemId, type, &data);
    if (data == unsetData) {
        d_->addFault("ts3plugin_infoData left *data unset");
        data = nullptr;
    }
    // Every request is logged, including ones that return no text.
    auto record = [&](const std::optional<std::string>& text) {
        std::lock_guard<std::mutex> lock(d_->mutex);
        d_->append(d_->infoDataRequests, InfoDataRequest{connection, itemId, type, text});
    };
    if (!data) {
        record(std::nullopt);
        return std::nullopt;
    }
    const size_t length = strnlen(data, TS3_INFODATA_BUFSZ);
    std::optional<std::string> text;
    // Text with no NUL inside the buffer yields nullopt, but the data is still freed through the
    // plugin.
    if (length == TS3_INFODATA_BUFSZ)
        d_->addProblem("info text not zero-terminated within " + std::to_string(TS3_INFODATA_BUFSZ) + " bytes");
    else text = d_->utf8Text("info text", data, length);
    d_->recordPluginCall("ts3plugin_freeMemory");
    d_->plugin.freeMemory(data);
    record(text);
    return text;
}

bool Host::processEvents(int timeoutMs) {
    if (!d_->onMainThread()) throw std::logic_error("tandrel-host: processEvents must be called on the main thread");
    QElapsedTimer timer;
    timer.start();
    // The do-while makes even a timeout of 0 process events once. The loop sleeps 1 ms between
    // passes while events remain pending.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (d_->pendingEvents.load() == 0) {
            // true only if the count is still zero after this extra pass.
            QCoreApplication::processEvents(QEventLoop::AllEvents);  // what the events themselves queued
            return d_->pendingEvents.load() == 0;
        }
        QThread::msleep(1);
    } while (timer.elapsed() < timeoutMs);
    return d_->pendingEvents.load() == 0;
}

bool Host::waitUntil(const std::function<bool()>& predicate, int timeoutMs) {
    if (!d_->onMainThread()) throw std::logic_error("tandrel-host: waitUntil must be called on the main thread");
    QElapsedTimer timer;
    timer.start();
    // The predicate is checked after each pass; with a timeout of 0 it is checked once, and false
    // is returned if it fails.
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (predicate()) return true;
        if (timer.elapsed() >= timeoutMs) return false;
        QThread::msleep(1);
    }
}

int Host::pendingEvents() const { return d_->pendingEvents.load(); }

}  // namespace tandrel::host
