#pragma once

#include "plugin/ts3_functions.h"

namespace gamecontrol {

// A string or list the client handed out, released through freeMemory when it goes out of scope:
// on the success path and on every early return or exception after the client filled it.
template <typename T>
class ClientMemory {
public:
    ClientMemory() = default;
    ~ClientMemory() {
        if (m_pointer) ts3Functions.freeMemory(m_pointer);
    }
    ClientMemory(const ClientMemory&) = delete;
    ClientMemory& operator=(const ClientMemory&) = delete;

    // The out parameter for the client call.
    T** out() { return &m_pointer; }
    T* get() const { return m_pointer; }

private:
    T* m_pointer = nullptr;
};

}  // namespace gamecontrol
