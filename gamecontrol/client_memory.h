#pragma once

#include "ts/ts3_functions.h"

namespace gamecontrol {

// A string or list the client handed out, released through freeMemory when it goes out of scope:
// on the success path and on every early return or exception after the client filled it. A failed
// call may leave garbage in its out-parameter, so the pointer is taken only when the call's code
// says success: `adopt(ts3Functions.getX(..., memory.out()))`.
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
    T** out() { return &m_staged; }
    // The client call's code, passed through; the pointer is kept only on success.
    unsigned int adopt(unsigned int code) {
        if (code == ERROR_ok) m_pointer = m_staged;
        m_staged = nullptr;
        return code;
    }
    T* get() const { return m_pointer; }

private:
    T* m_staged = nullptr;
    T* m_pointer = nullptr;
};

}  // namespace gamecontrol
