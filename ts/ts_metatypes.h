#pragma once

// Registers the client's types that travel through the plugin's signals (uint64, anyID, the menu and
// item types, group maps), so queued connections and signal spies can carry them. Idempotent.
void registerTsMetaTypes();
