#pragma once

#include <cstddef>
#include <string>

#include <httplib.h>

// What the game-control server lets in. The game runs on the same machine and talks to the
// loopback interface without any browser headers; a web page the user visits can reach the same
// port, so its requests (always carrying Origin or Sec-Fetch-* on a POST) and those that arrive
// under a foreign host name (DNS rebinding) are refused before anything runs.
namespace gamecontrol {

// Why the request must be refused, or an empty string when it may run.
std::string RefusalReason(const httplib::Request& req);

// True for a Host header value naming the loopback interface: 127.0.0.1, localhost or [::1], in any
// letter case, with an optional port.
bool IsLoopbackHost(const std::string& host);

}  // namespace gamecontrol
