#pragma once

// Registers the names of the client's integer types (uint64, anyID) that travel through the plugin's
// signals, so queued connections and signal spies can carry them. Registers no type of our own.
// Idempotent.
void registerTsMetaTypes();
