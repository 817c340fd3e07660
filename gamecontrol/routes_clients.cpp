// The routes that read and change the own client and the clients around it on the assigned
// connection. Each reads all its keys before its first client call, so a malformed request changes
// nothing.
#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "gamecontrol/client_memory.h"
#include "gamecontrol/json_request.h"
#include "gamecontrol/reply.h"
#include "gamecontrol/tandrel.h"
#include "ts/ts3_functions.h"

using nlohmann::json;
using namespace gamecontrol;

namespace {

// Wraps one object in a JSON array, the shape every reply with data takes here: {"SelfClientID":
// 3} goes out as [{"SelfClientID": 3}].
json One(json object) {
    json reply = json::array();
    reply.push_back(std::move(object));
    return reply;
}

// The client ids of a 0-terminated list the client handed out.
json IdList(const anyID* list) {
    json ids = json::array();
    // Stops at the first 0 id, and a null list gives an empty array: the list 5, 9, 0 becomes [5,
    // 9].
    for (const anyID* id = list; id && *id; ++id) ids.push_back(*id);
    return ids;
}

}  // namespace

void Tandrel::SetClientNickname(const std::string& body, httplib::Response& res) {
    json request = ParseBody(body);
    const std::string nickname = ToString(ParamObject(request)["ClientNickname"]);
    const uint64 connection = connectionId.load();
    anyID self = 0;
    // A failed id lookup ends the route with that error before the nickname is touched.
    if (!CheckTs3Error(res, ts3Functions.getClientID(connection, &self))) return;
    if (!CheckTs3Error(res, ts3Functions.setClientSelfVariableAsString(connection, CLIENT_NICKNAME, nickname.c_str())))
        return;
    // The nickname is only sent on with this flush; a flush error is reported instead of the 200
    // with an empty body.
    if (!CheckTs3Error(res, FlushSelfUpdates(connection))) return;
    SendJsonResponse(res, nullptr, 200);
}

// The client answers a flush with nothing to send (the value it had already) with
// ERROR_ok_no_update: a success.
unsigned int Tandrel::FlushSelfUpdates(uint64 connection) {
    const unsigned int code = ts3Functions.flushClientSelfUpdates(connection, nullptr);
    return code == ERROR_ok_no_update ? static_cast<unsigned int>(ERROR_ok) : code;
}

void Tandrel::GetClientNickname(const std::string& body, httplib::Response& res) {
    json request = ParseBody(body);
    const anyID client = ToClientId(ParamObject(request)["ClientID"]);
    ClientMemory<char> nickname;
    // The client call fills the buffer given by out(), and its error code passes through adopt to
    // CheckTs3Error; a failure ends the route.
    if (!CheckTs3Error(res, nickname.adopt(ts3Functions.getClientVariableAsString(connectionId.load(), client,
                                                                                  CLIENT_NICKNAME, nickname.out()))))
        return;
    // A null string still yields "ClientNickname": "", so the reply always carries the key.
    SendJsonResponse(res, One(json{{"ClientNickname", nickname.get() ? nickname.get() : ""}}), 200);
}

void Tandrel::GetClientIOMuteStatus(const std::string& body, httplib::Response& res) {
    json request = ParseBody(body);
    const anyID client = ToClientId(ParamObject(request)["ClientID"]);
    const uint64 connection = connectionId.load();
    int inputMuted = 0;
    // Input and output mute are two separate reads; either one failing ends the route, so no half
    // answer is sent.
    if (!CheckTs3Error(res, ts3Functions.getClientVariableAsInt(connection, client, CLIENT_INPUT_MUTED, &inputMuted)))
        return;
    int outputMuted = 0;
    if (!CheckTs3Error(res, ts3Functions.getClientVariableAsInt(connection, client, CLIENT_OUTPUT_MUTED, &outputMuted)))
        return;
    // The flags go out as the client's ints, such as 1 and 0, not as JSON booleans.
    SendJsonResponse(res, One(json{{"IsInputMuted", inputMuted}, {"IsOutputMuted", outputMuted}}), 200);
}

void Tandrel::GetChannelOfClient(const std::string& body, httplib::Response& res) {
    json request = ParseBody(body);
    const anyID client = ToClientId(ParamObject(request)["ClientID"]);
    uint64 channel = 0;
    if (!CheckTs3Error(res, ts3Functions.getChannelOfClient(connectionId.load(), client, &channel))) return;
    SendJsonResponse(res, One(json{{"ClientChannelID", channel}}), 200);
}

void Tandrel::SetSelfChannel(const std::string& body, httplib::Response& res) {
    json request = ParseBody(body);
    json& params = ParamObject(request);
    const uint64 channel = ToUInt64(params["ChannelID"]);
    const std::string password = ToString(params["ChannelPassword"]);
    // Moving and its error code are MoveSelfToChannel's; this route only answers 200 with an empty
    // body on success.
    if (!CheckTs3Error(res, MoveSelfToChannel(connectionId.load(), channel, password.c_str()))) return;
    SendJsonResponse(res, nullptr, 200);
}

void Tandrel::GetSelfClientID(const std::string&, httplib::Response& res) {
    anyID self = 0;
    if (!CheckTs3Error(res, ts3Functions.getClientID(connectionId.load(), &self))) return;
    SendJsonResponse(res, One(json{{"SelfClientID", self}}), 200);
}

void Tandrel::GetChannelName(const std::string& body, httplib::Response& res) {
    json request = ParseBody(body);
    const uint64 channel = ToUInt64(ParamObject(request)["ChannelID"]);
    ClientMemory<char> name;
    if (!CheckTs3Error(res, name.adopt(ts3Functions.getChannelVariableAsString(connectionId.load(), channel,
                                                                               CHANNEL_NAME, name.out()))))
        return;
    // The name is sent under the generic key "Value", with "" for a null string.
    SendJsonResponse(res, One(json{{"Value", name.get() ? name.get() : ""}}), 200);
}

void Tandrel::GetChannelClientList(const std::string& body, httplib::Response& res) {
    json request = ParseBody(body);
    const uint64 channel = ToUInt64(ParamObject(request)["ChannelID"]);
    ClientMemory<anyID> members;
    if (!CheckTs3Error(res,
                       members.adopt(ts3Functions.getChannelClientList(connectionId.load(), channel, members.out()))))
        return;
    // A null or empty member list gives "ChannelClientList": [].
    SendJsonResponse(res, One(json{{"ChannelClientList", IdList(members.get())}}), 200);
}

void Tandrel::SetClientsMuted(const std::string& body, httplib::Response& res) { SetClientsMuteState(body, res, true); }

void Tandrel::SetClientsUnmuted(const std::string& body, httplib::Response& res) {
    SetClientsMuteState(body, res, false);
}

void Tandrel::SetClientsMuteState(const std::string& body, httplib::Response& res, bool mute) {
    json request = ParseBody(body);
    const json& ids = ParamObject(request)["ClientIDs"];
    // Rejects a non-array with the same type error 302 the JSON library throws, before any client
    // call, so nothing is muted.
    if (!ids.is_array())
        throw json::type_error::create(302, std::string("type must be array, but is ") + ids.type_name(), &ids);
    std::vector<anyID> list;
    // One slot more than the ids, for the 0 that ends the list the client's mute calls read.
    list.reserve(ids.size() + 1);
    // Each id is converted before any client call, so a bad one throws and nothing changes.
    for (const json& id : ids) list.push_back(ToClientId(id));
    list.push_back(0);
    const uint64 connection = connectionId.load();
    // The ids before the first 0, the ones the client call will act on: a request [4, 0, 7] gives
    // list 4, 0, 7, 0, the client acts on 4 only, and clients is {4}.
    const std::vector<anyID> clients(list.begin(), std::find(list.begin(), list.end(), anyID{0}));
    // Only the game's own mutes are undone when its session ends, never the user's.
    const std::vector<anyID> notMuted = mute ? GameSession::NotMutedYet(connection, clients) : std::vector<anyID>();
    // The ids not muted yet were taken just above, before this request, so they show the state
    // from before it.
    const unsigned int error = mute ? ts3Functions.requestMuteClients(connection, list.data(), nullptr)
                                    : ts3Functions.requestUnmuteClients(connection, list.data(), nullptr);
    if (!CheckTs3Error(res, error)) return;
    // The session is updated only after the client accepted the request: muting records only the
    // newly muted ids, unmuting all requested ones.
    if (mute) m_session.Muted(notMuted);
    else m_session.Unmuted(clients);
    SendJsonResponse(res, nullptr, 200);
}

void Tandrel::GetClientsTalking(const std::string&, httplib::Response& res) {
    const uint64 connection = connectionId.load();
    anyID self = 0;
    // Talking flags are read for the own channel only, found from the own id.
    if (!CheckTs3Error(res, ts3Functions.getClientID(connection, &self))) return;
    uint64 channel = 0;
    if (!CheckTs3Error(res, ts3Functions.getChannelOfClient(connection, self, &channel))) return;
    ClientMemory<anyID> members;
    if (!CheckTs3Error(res, members.adopt(ts3Functions.getChannelClientList(connection, channel, members.out()))))
        return;

    std::vector<anyID> talking;
    talking.reserve(1024);
    for (const anyID* member = members.get(); member && *member; ++member) {
        int flag = 0;
        // The own talking flag is read as a self variable, every other member's as a client
        // variable.
        const unsigned int error =
            *member == self ? ts3Functions.getClientSelfVariableAsInt(connection, CLIENT_FLAG_TALKING, &flag)
                            : ts3Functions.getClientVariableAsInt(connection, *member, CLIENT_FLAG_TALKING, &flag);
        // One failed read ends the route with that error and no partial list.
        if (!CheckTs3Error(res, error)) return;
        if (flag) talking.push_back(*member);
    }
    SendJsonResponse(res, One(json{{"ClientIDsTalking", talking}}), 200);
}

void Tandrel::SetSelfAsPrioritySpeaker(const std::string& body, httplib::Response& res) {
    json request = ParseBody(body);
    // Uses at(), so a missing key throws before any client call, where [] would insert a null.
    const bool prioritySpeaker = ToBool(ParamObject(request).at("SelfIsPrioritySpeaker"));
    const uint64 connection = connectionId.load();
    // Whether the own client already held priority, read before the change and only when it is
    // being granted; a clear never needs it.
    const bool hadIt = prioritySpeaker && GameSession::IsPrioritySpeaker(connection);
    if (!CheckTs3Error(res, ts3Functions.setClientSelfVariableAsInt(connection, CLIENT_IS_PRIORITY_SPEAKER,
                                                                    prioritySpeaker ? 1 : 0)))
        return;
    // The server hears of a self variable only with the flush.
    if (!CheckTs3Error(res, FlushSelfUpdates(connection))) return;
    // Recorded only after the flush succeeded: any clear calls PrioritySpeakerGiven, and a grant
    // calls PrioritySpeakerTaken only when the client did not already hold it.
    if (!prioritySpeaker) m_session.PrioritySpeakerGiven();
    else if (!hadIt) m_session.PrioritySpeakerTaken();
    SendJsonResponse(res, nullptr, 200);
}
