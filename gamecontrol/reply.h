#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "sdk/ts3_sdk.h"

// How the routes answer: JSON with a status, and the client's error codes as the API's "TS3Error".
namespace gamecontrol {

inline void SendJsonResponse(httplib::Response& res, const nlohmann::json& value, int status) {
    res.set_content(value.dump(), "application/json");
    res.status = status;
}

// True when the client call succeeded; otherwise answers 400 with [{"ErrNo": error, "Status": "TS3Error"}].
inline bool CheckTs3Error(httplib::Response& res, unsigned int error) {
    if (error == ERROR_ok) return true;
    nlohmann::json reply = nlohmann::json::array();
    reply.push_back(nlohmann::json{{"ErrNo", error}, {"Status", "TS3Error"}});
    SendJsonResponse(res, reply, 400);
    return false;
}

}  // namespace gamecontrol
