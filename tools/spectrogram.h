// Spectrograms of a voice before and after the radio effect, drawn into a QImage.
#pragma once

#include <QImage>
#include <QString>

#include <complex>
#include <vector>

namespace tandrel::tools {

// In-place radix-2 FFT; the size must be a power of two (false otherwise, data untouched).
bool fft(std::vector<std::complex<double>>& data);

struct SpectrogramOptions {
    int fftSize = 2048;          // samples per frame (Hann window); a power of two
    int hop = 240;               // samples between frames (5 ms at 48 kHz)
    double maxFrequency = 8000;  // top of the picture, Hz
    double floorDb = -100;       // colour scale: dB relative to a full-scale sine
    double ceilingDb = -10;
    int plotHeight = 320;  // pixels for 0..maxFrequency
    double pixelsPerSecond = 200;
    int maxPlotWidth = 2400;  // longer signals are squeezed to this width
    QString title;
};

// Short-time spectrum in dB relative to a full-scale sine: one vector per frame, bins 0..fftSize/2.
// A sine of amplitude A at a bin's centre reads 20*log10(A) there.
std::vector<std::vector<float>> spectrumFrames(const std::vector<float>& samples, int fftSize, int hop);

// The picture: time to the right, frequency upward (0 to maxFrequency), log magnitude as colour
// (dark blue for quiet, through red and orange, to pale yellow for loud), with axes in seconds and
// kHz, a colour bar in dB, and the title above. Needs a QGuiApplication for the text.
QImage renderSpectrogram(const std::vector<float>& samples, int sampleRate, const SpectrogramOptions& options);

// The colour of a value in 0..1 on the map used above.
QRgb spectrogramColour(double value);

}  // namespace tandrel::tools
