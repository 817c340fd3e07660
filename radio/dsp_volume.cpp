/*
 * Each call to process counts the block's values, asks nextGain for the new current gain, stores
 * it (signalling changes) and scales the samples with saturation. DspVolumeAGMU replaces both
 * steps: it derives the desired gain from the running peak and ramps with separate rise and fall
 * rates.
 */
#include "radio/dsp_volume.h"

#include <cmath>
#include <cstdlib>

namespace {
// Muting ramps towards this value instead of the desired gain.
constexpr float kMuteFloor = -200.0f;  // dB: the muted target, and the gain at which output is silence
constexpr float kLn10 = 2.302585092994046f;
}  // namespace

DspVolume::DspVolume(QObject* parent) : QObject(parent) {}

void DspVolume::setGainCurrent(float dB) {
    if (dB == m_gainCurrent) return;  // a NaN on either side compares unequal: stored and signalled
    m_gainCurrent = dB;
    emit gainCurrentChanged(dB);
}

void DspVolume::setGainDesired(float dB) {
    if (dB == m_gainDesired) return;
    m_gainDesired = dB;
    emit gainDesiredChanged(dB);
}

void DspVolume::setMuted(bool muted) { m_muted = muted; }

void DspVolume::setProcessing(bool processing) { m_processing = processing; }

int DspVolume::valueCount(const short* samples, int sampleCount, int channels) {
    if (samples == nullptr || sampleCount <= 0 || channels <= 0) return 0;
    const long long n = static_cast<long long>(sampleCount) * channels;
    // Clamped to the largest int.
    return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n);
}

float DspVolume::nextGain(int count) {
    // 400 dB per second: at 48000 Hz a block of 960 values moves 8 dB.
    const float step = 400.0f / static_cast<float>(m_sampleRate) * static_cast<float>(count);
    const float current = m_gainCurrent;
    if (!m_muted) {
        if (current == m_gainDesired) return current;
        if (current < m_gainDesired - step) return current + step;
        if (current > m_gainDesired + step) return current - step;
        // Within one step the gain snaps to its target, so it never overshoots.
        return m_gainDesired;
    }
    if (current < kMuteFloor - step) return current + step;
    if (current > kMuteFloor + step) return current - step;
    return kMuteFloor;
}

void DspVolume::applyGain(short* samples, int count) const {
    // Equal to 10^(gain/20): -6 dB gives about 0.501.
    const float factor = m_gainCurrent <= kMuteFloor ? 0.0f : std::exp(kLn10 * m_gainCurrent / 20.0f);
    for (int i = 0; i < count; ++i) {
        float v = static_cast<float>(samples[i]) * factor;
        if (!(v == v)) v = 0.0f;  // NaN (a NaN gain)
        if (v >= 32767.0f) {
            samples[i] = 32767;
        } else if (v <= -32768.0f) {
            samples[i] = -32768;
        } else {
            samples[i] = static_cast<short>(static_cast<int>(v));  // truncation toward zero
        }
    }
}

void DspVolume::process(short* samples, int sampleCount, int channels) {
    const int n = valueCount(samples, sampleCount, channels);
    setGainCurrent(nextGain(n));
    applyGain(samples, n);
}

DspVolumeAGMU::DspVolumeAGMU(QObject* parent) : DspVolume(parent) {}

float DspVolumeAGMU::nextGain(int count) {
    const float current = gainCurrent();
    const float desired = gainDesired();
    if (current == desired) return current;
    // At 48000 Hz, 960 values rise 1.8 dB or fall 2.4 dB.
    const float rise = m_riseRate / static_cast<float>(sampleRate()) * static_cast<float>(count);
    if (current < desired - rise) return current + rise;
    const float fall = m_fallRate / static_cast<float>(sampleRate()) * static_cast<float>(count);
    if (current > desired + fall) return current - fall;
    return desired;
}

void DspVolumeAGMU::process(short* samples, int sampleCount, int channels) {
    const int n = valueCount(samples, sampleCount, channels);
    int blockPeak = 0;
    for (int i = 0; i < n; ++i) {
        const int magnitude = std::abs(static_cast<int>(samples[i]));
        if (magnitude > blockPeak) blockPeak = magnitude;
    }
    // std::abs(-32768) is 32768.
    if (blockPeak > 32767) blockPeak = 32767;  // -32768: its magnitude does not fit in 16 bits
    if (blockPeak > m_peak) {
        m_peak = static_cast<qint16>(blockPeak);
        // Peak 8192 gives 20*log10(4) - 2, about 10.04 dB. Peak 1000 gives about 28.3, capped to
        // 12. The peak only grows, so the desired gain only falls.
        const float target = 20.0f * std::log10(32768.0f / static_cast<float>(m_peak)) - 2.0f;
        setGainDesired(target < 12.0f ? target : 12.0f);
    }
    setGainCurrent(nextGain(n));
    applyGain(samples, n);
}
