/*
 * Defines the client's function table, zero-filled until the client supplies its pointers.
 */
#include "ts/ts3_functions.h"

TS3Functions ts3Functions{};
