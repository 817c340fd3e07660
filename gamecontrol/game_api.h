#pragma once

// What a program beside the plugin needs to know of its game API (tandrel-host and its tests use
// these): where it listens, which plugin serves it, and the log line that says its server ended.
namespace game_api {

inline constexpr const char* kAddress = "127.0.0.1";
inline constexpr int kPort = 60080;
// The name the serving plugin reports (ts3plugin_name).
inline constexpr const char* kPluginName = "Tandrel";
// Logged at level info, on no connection, when the server thread ends: after a shutdown, or at once
// when the port was taken.
inline constexpr const char* kServerStoppedLine = "HTTP thread is stopping....";

}  // namespace game_api
