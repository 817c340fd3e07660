#pragma once

#include <atomic>

// One radio effect parameter set. Every member is an atomic of its own: the game's 3D sync (HTTP
// workers) and the settings (main thread) write while the audio thread reads, without a lock.
// Nothing keeps the members consistent with each other. A new set is disabled with every number 0.
struct RadioFX_Settings {
    std::atomic<bool> enabled{false};
    std::atomic<double> low_freq{0.0};     // lower edge of the input band, Hz
    std::atomic<double> high_freq{0.0};    // upper edge of the input band, Hz
    std::atomic<double> fudge{0.0};        // destruction amount; wet share = fudge * 0.05; <= 0 switches it off
    std::atomic<double> rm_mod_freq{0.0};  // ring-modulator frequency, Hz; 0 switches it off
    std::atomic<double> rm_mix{0.0};       // ring-modulator wet share; 0 switches it off
    std::atomic<double> o_freq_lo{0.0};    // lower edge of the output band, Hz
    std::atomic<double> o_freq_hi{0.0};    // upper edge of the output band, Hz
};
