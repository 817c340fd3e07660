#pragma once

// The fixed texts the plugin reports to the client and to the game.
namespace plugin_info {
inline constexpr const char* kName = "Tandrel";
inline constexpr const char* kVersion = "1.1.1";
inline constexpr int kApiVersion = 26;
inline constexpr const char* kAuthor = TANDREL_AUTHOR;
inline constexpr const char* kDescription = "Features:\n- Tandrel\n- Radio FX\n";
inline constexpr const char* kCommandKeyword = "radio";
}  // namespace plugin_info
