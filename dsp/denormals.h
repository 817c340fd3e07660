// Scoped flush-to-zero / denormals-are-zero for the block of audio work in one scope.
// Sets FTZ and DAZ in MXCSR on construction and restores the previous MXCSR on destruction.
// Nesting is fine. On targets without SSE it does nothing.
#pragma once

#if defined(__SSE__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
#include <xmmintrin.h>
#define TANDREL_DSP_HAVE_MXCSR 1
#endif

namespace dsp {

class ScopedFlushDenormals {
public:
#ifdef TANDREL_DSP_HAVE_MXCSR
    ScopedFlushDenormals() noexcept : saved_(_mm_getcsr()) {
        constexpr unsigned kFtz = 0x8000u;  // flush to zero
        constexpr unsigned kDaz = 0x0040u;  // denormals are zero
        const unsigned wanted = saved_ | kFtz | kDaz;
        changed_ = wanted != saved_;
        if (changed_) _mm_setcsr(wanted);
    }
    ~ScopedFlushDenormals() {
        // Restore the modes; keep the exception flags raised meanwhile.
        if (changed_) _mm_setcsr(saved_ | (_mm_getcsr() & 0x3Fu));
    }

private:
    unsigned saved_;
    bool changed_;
#else
    ScopedFlushDenormals() noexcept {}
#endif

public:
    ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;
};

}  // namespace dsp
