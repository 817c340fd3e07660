#pragma once

#include "sdk/ts3_sdk.h"

// The plugin's copy of the client's function table. Written once by ts3plugin_setFunctionPointers
// (on the client's main thread, before anything else reaches the client); afterwards only read,
// from any thread.
extern TS3Functions ts3Functions;
