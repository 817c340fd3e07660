// A small pseudo-random generator for audio noise: PCG32 (permuted congruential generator, XSH-RR
// output, 64-bit state), as published by M. E. O'Neill. Every object has its own state and its
// own stream, so two users never share or lock anything, and every bit of the output is usable.
//
// Thread safety: one object is used by one thread at a time. next() is a few integer operations.
#pragma once

#include <cstdint>

namespace dsp {

class Pcg32 {
public:
    // The generator of O'Neill's reference seeding: initial state and stream selector.
    Pcg32(std::uint64_t initState, std::uint64_t stream) noexcept { seed(initState, stream); }

    // A generator from one 64-bit seed: the seed selects the stream, its SplitMix64 mix the
    // starting state, so different seeds give different streams, not shifted copies of one.
    static Pcg32 fromSeed(std::uint64_t seed) noexcept { return Pcg32(splitMix64(seed), seed); }

    void seed(std::uint64_t initState, std::uint64_t stream) noexcept {
        state_ = 0;
        inc_ = (stream << 1) | 1u;
        next();
        state_ += initState;
        next();
    }

    // Uniform on 0 .. 2^32 - 1.
    std::uint32_t next() noexcept {
        const std::uint64_t old = state_;
        state_ = old * 6364136223846793005ULL + inc_;
        const auto xorshifted = static_cast<std::uint32_t>(((old >> 18) ^ old) >> 27);
        const auto rot = static_cast<std::uint32_t>(old >> 59);
        return (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
    }

    // SplitMix64's finaliser: a bijection of 64-bit values that spreads every input bit.
    static std::uint64_t splitMix64(std::uint64_t x) noexcept {
        x += 0x9E3779B97F4A7C15ULL;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
        return x ^ (x >> 31);
    }

private:
    std::uint64_t state_ = 0;
    std::uint64_t inc_ = 1;
};

}  // namespace dsp
