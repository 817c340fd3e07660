#pragma once

#include "radio/radiofx_settings.h"

// One radio effect parameter set as plain values: what the presets file, the game's "RadioFX"
// object and the developer log lines carry. RadioFX_Settings is the same set shared live between
// threads; these are copied in and out of it.
struct RadioFXValues {
    bool enabled = false;
    double lowFreq = 0, highFreq = 0;        // input band, Hz
    double ringFrequency = 0, ringMix = 0;   // ring modulator: Hz, wet share
    double fudge = 0;                        // destruction amount
    double outLowFreq = 0, outHighFreq = 0;  // output band, Hz

    static RadioFXValues from(const RadioFX_Settings& s) {
        RadioFXValues v;
        v.enabled = s.enabled.load();
        v.lowFreq = s.low_freq.load();
        v.highFreq = s.high_freq.load();
        v.fudge = s.fudge.load();
        v.ringFrequency = s.rm_mod_freq.load();
        v.ringMix = s.rm_mix.load();
        v.outLowFreq = s.o_freq_lo.load();
        v.outHighFreq = s.o_freq_hi.load();
        return v;
    }
    // The numbers first, the switch last: a reader that sees it switched on sees the new numbers.
    void applyTo(RadioFX_Settings& s) const {
        s.low_freq.store(lowFreq);
        s.high_freq.store(highFreq);
        s.fudge.store(fudge);
        s.rm_mod_freq.store(ringFrequency);
        s.rm_mix.store(ringMix);
        s.o_freq_lo.store(outLowFreq);
        s.o_freq_hi.store(outHighFreq);
        s.enabled.store(enabled);
    }
    bool operator==(const RadioFXValues& o) const {
        return enabled == o.enabled && lowFreq == o.lowFreq && highFreq == o.highFreq &&
               ringFrequency == o.ringFrequency && ringMix == o.ringMix && fudge == o.fudge &&
               outLowFreq == o.outLowFreq && outHighFreq == o.outHighFreq;
    }
    bool operator!=(const RadioFXValues& o) const { return !(*this == o); }
};
