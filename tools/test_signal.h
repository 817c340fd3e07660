// A built-in speech-like test signal, so that the radio effect can be heard and seen without any
// recording at hand.
#pragma once

#include <cstdint>
#include <vector>

namespace tandrel::tools {

struct TestSignalOptions {
    double seconds = 4.0;
    double pitch = 130.0;  // mean fundamental frequency in Hz (a low male voice ~100, a high voice ~220)
    uint32_t seed = 1;     // picks the sequence of vowels, syllable lengths and pauses
    double peak = 0.5;     // peak level, 0..1 of full scale
    int sampleRate = 48000;
};

// Mono 16-bit samples that behave like speech for a band-pass, a ring modulator and a bit-crusher:
// syllables of 120-300 ms with pauses between words and phrases; each syllable a vowel (a glottal
// pulse train through four formant resonators, moving from one vowel to the next) with a falling
// phrase melody, an accent per syllable and a little vibrato; some syllables start with a hissing
// consonant (noise around 4-7 kHz). The same options always give the same samples.
std::vector<short> speechLikeSignal(const TestSignalOptions& options);

}  // namespace tandrel::tools
