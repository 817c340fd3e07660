// Volume processors: a gain stage for blocks of 16-bit interleaved samples.
//
// DspVolume holds a current and a desired gain in decibels and moves the current gain towards
// the desired one at a bounded rate, block by block, multiplying the samples by the current gain
// with saturation. DspVolumeAGMU adds automatic gain make-up: its target puts the loudest sample
// seen so far 2 dB below full scale, with at most 12 dB of boost.
//
// Thread: one thread at a time uses a processor (the chain's runs on the client's audio thread);
// its signals are emitted on that thread.
#pragma once

#include <QtCore/QObject>

class DspVolume : public QObject {
    Q_OBJECT
    Q_PROPERTY(float gainCurrent READ gainCurrent WRITE setGainCurrent NOTIFY gainCurrentChanged)
    Q_PROPERTY(float gainDesired READ gainDesired WRITE setGainDesired NOTIFY gainDesiredChanged)
    Q_PROPERTY(bool processing READ processing WRITE setProcessing)
    Q_PROPERTY(bool muted READ muted WRITE setMuted)

public:
    explicit DspVolume(QObject* parent = nullptr);

    float gainCurrent() const { return m_gainCurrent; }
    float gainDesired() const { return m_gainDesired; }
    bool processing() const { return m_processing; }
    bool muted() const { return m_muted; }
    quint16 sampleRate() const { return m_sampleRate; }

    // Store the value and emit the matching signal when it differs (NaN counts as different).
    void setGainCurrent(float dB);
    void setGainDesired(float dB);
    void setMuted(bool muted);

    virtual void setProcessing(bool processing);
    // Processes one block in place: sampleCount samples per channel, interleaved.
    virtual void process(short* samples, int sampleCount, int channels);
    // The new current gain in dB after `count` 16-bit values.
    virtual float nextGain(int count);

signals:
    void gainCurrentChanged(float dB);
    void gainDesiredChanged(float dB);

protected:
    // Multiplies `count` values by the current gain: factor 0 at or below -200 dB, otherwise
    // exp(ln 10 * gain / 20) in single precision; each product truncated toward zero and bounded
    // to -32768..32767 (a NaN product becomes 0).
    void applyGain(short* samples, int count) const;
    // sampleCount x channels, 0 for a negative or empty block.
    static int valueCount(const short* samples, int sampleCount, int channels);

private:
    const quint16 m_sampleRate = 48000;
    bool m_processing = false;
    float m_gainCurrent = 0.0f;
    float m_gainDesired = 0.0f;
    bool m_muted = false;
};

class DspVolumeAGMU : public DspVolume {
public:
    explicit DspVolumeAGMU(QObject* parent = nullptr);

    void process(short* samples, int sampleCount, int channels) override;
    float nextGain(int count) override;

    // The largest sample magnitude seen since construction (a sample of -32768 counts as 32767).
    qint16 peak() const { return m_peak; }

private:
    const float m_riseRate = 90.0f;   // dB per second
    const float m_fallRate = 120.0f;  // dB per second
    qint16 m_peak = 0;
};
