/*
 * fft transforms a power-of-two block in place; spectrumFrames cuts samples into overlapping
 * Hann-windowed frames, transforms each and converts the magnitudes to dB relative to a full-scale
 * sine. renderSpectrogram maps those frames onto a pixel grid coloured by spectrogramColour, then
 * uses a QPainter to draw the frame, the title, the kHz and seconds axes and the dB colour bar.
 */
#include "tools/spectrogram.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>

namespace tandrel::tools {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Zero is excluded; n & (n - 1) clears the lowest set bit, so it is 0 only for a single bit: 8 & 7
// = 0, 6 & 5 = 4.
bool isPowerOfTwo(size_t n) { return n >= 1 && (n & (n - 1)) == 0; }

}  // namespace

bool fft(std::vector<std::complex<double>>& data) {
    const size_t n = data.size();
    if (!isPowerOfTwo(n)) return false;
    // Bit-reversal permutation, then the butterflies.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(data[i], data[j]);
    }
    // Each pass merges pairs of transforms of length/2 into transforms of `length`; the twiddle w
    // is advanced by multiplying with step rather than by calling cos and sin for every k.
    for (size_t length = 2; length <= n; length <<= 1) {
        const double angle = -2.0 * kPi / static_cast<double>(length);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (size_t start = 0; start < n; start += length) {
            std::complex<double> w(1.0, 0.0);
            for (size_t k = 0; k < length / 2; ++k) {
                const std::complex<double> even = data[start + k];
                const std::complex<double> odd = data[start + k + length / 2] * w;
                data[start + k] = even + odd;
                data[start + k + length / 2] = even - odd;
                w *= step;
            }
        }
    }
    return true;
}

std::vector<std::vector<float>> spectrumFrames(const std::vector<float>& samples, int fftSize, int hop) {
    std::vector<std::vector<float>> frames;
    // Sizes of 0 or below become 0 and fail the power-of-two check; size 1 and a hop below 1 are
    // refused too, giving no frames.
    if (!isPowerOfTwo(static_cast<size_t>(std::max(fftSize, 0))) || fftSize < 2 || hop < 1) return frames;
    const size_t n = static_cast<size_t>(fftSize);
    std::vector<double> window(n);
    double windowSum = 0.0;
    for (size_t i = 0; i < n; ++i) {
        // Periodic Hann (divided by n, not n - 1), whose sum is n / 2; for 2048 that makes scale
        // 1/512, and a full-scale sine reads 0 dB.
        window[i] = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(n));
        windowSum += window[i];
    }
    // A sine of amplitude A gives |X| = A * sum(window) / 2 at its bin.
    const double scale = 2.0 / windowSum;
    std::vector<std::complex<double>> buffer(n);
    // Frames are centred on their time: the first one on sample 0, with zeros before the signal.
    const long long half = static_cast<long long>(n / 2);
    // Centres run 0, hop, 2*hop while inside the signal: 1000 samples at hop 240 give centres 0,
    // 240, 480, 720, 960, five frames. For empty input `centre == 0` yields one all-zero frame,
    // and the break below ends the loop.
    for (long long centre = 0; centre < static_cast<long long>(samples.size()) || centre == 0; centre += hop) {
        for (size_t i = 0; i < n; ++i) {
            const long long at = centre - half + static_cast<long long>(i);
            const double v =
                at >= 0 && at < static_cast<long long>(samples.size()) ? samples[static_cast<size_t>(at)] : 0.0;
            buffer[i] = std::complex<double>(v * window[i], 0.0);
        }
        // The size was checked above, so fft cannot refuse it.
        fft(buffer);
        // n / 2 + 1 bins, from 0 Hz up to half the sample rate.
        std::vector<float> db(n / 2 + 1);
        for (size_t k = 0; k <= n / 2; ++k) {
            const double magnitude = std::abs(buffer[k]) * scale;
            // The floor of 1e-12 turns silence into -240 dB instead of log10(0).
            db[k] = static_cast<float>(20.0 * std::log10(std::max(magnitude, 1e-12)));
        }
        frames.push_back(std::move(db));
        if (samples.empty()) break;
    }
    return frames;
}

QRgb spectrogramColour(double value) {
    // Control points of a perceptually ordered map from dark blue over purple, red and orange to a
    // pale yellow, so that loudness reads as brightness also in grey print.
    static const std::array<std::array<double, 4>, 7> kStops{{
        {0.00, 0, 0, 4},
        {0.15, 28, 16, 68},
        {0.35, 101, 21, 110},
        {0.55, 182, 55, 84},
        {0.72, 237, 105, 37},
        {0.87, 251, 180, 26},
        {1.00, 252, 255, 164},
    }};
    // NaN and infinities count as 0, the darkest colour.
    const double v = std::clamp(std::isfinite(value) ? value : 0.0, 0.0, 1.0);
    size_t i = 1;
    while (i + 1 < kStops.size() && v > kStops[i][0]) ++i;
    const auto& a = kStops[i - 1];
    const auto& b = kStops[i];
    const double t = (v - a[0]) / (b[0] - a[0]);
    auto mix = [t](double x, double y) { return static_cast<int>(std::lround(x + (y - x) * t)); };
    return qRgb(mix(a[1], b[1]), mix(a[2], b[2]), mix(a[3], b[3]));
}

QImage renderSpectrogram(const std::vector<float>& samples, int sampleRate, const SpectrogramOptions& options) {
    const int fftSize = options.fftSize;
    const int hop = std::max(1, options.hop);
    const std::vector<std::vector<float>> frames = spectrumFrames(samples, fftSize, hop);
    const double seconds = sampleRate > 0 ? static_cast<double>(samples.size()) / sampleRate : 0.0;
    // 3 s at 200 px per second gives 600 px; 20 s would give 4000, so it is clamped to 2400. The
    // width is never below 50.
    const int plotWidth = std::clamp(static_cast<int>(std::lround(seconds * options.pixelsPerSecond)), 50,
                                     std::max(50, options.maxPlotWidth));
    const int plotHeight = std::max(50, options.plotHeight);
    // Limited to half the sample rate, the highest frequency the frames hold.
    const double maxFrequency = std::min(options.maxFrequency, sampleRate / 2.0);
    // At least 1 dB, so the division below cannot be by zero when the ceiling is not above the
    // floor.
    const double range = std::max(1.0, options.ceilingDb - options.floorDb);

    // The right margin holds the colour bar and its labels; a title raises the top margin from 12
    // to 34.
    const int left = 56, right = 86, top = options.title.isEmpty() ? 12 : 34, bottom = 40;
    QImage image(left + plotWidth + right, top + plotHeight + bottom, QImage::Format_RGB32);
    image.fill(qRgb(255, 255, 255));

    // The plot: each pixel column takes the loudest of the frames it covers, each pixel row
    // interpolates between the two nearest bins.
    const double binHz = static_cast<double>(sampleRate) / std::max(fftSize, 1);
    const size_t frameCount = frames.size();
    for (int x = 0; x < plotWidth && frameCount > 0; ++x) {
        // Column x covers frames floor(x*F/W) to floor((x+1)*F/W) - 1: with 1200 frames over 600
        // px column 0 takes frames 0 and 1; with 100 frames the end falls below the start, and the
        // max below keeps a single frame.
        const auto columnStart = static_cast<long long>(static_cast<double>(x) * frameCount / plotWidth);
        const auto columnEnd = static_cast<long long>(static_cast<double>(x + 1) * frameCount / plotWidth) - 1;
        const size_t first = std::min(frameCount - 1, static_cast<size_t>(columnStart));
        const size_t last = std::min(frameCount - 1, static_cast<size_t>(std::max(columnEnd, columnStart)));
        for (int y = 0; y < plotHeight; ++y) {
            // Row centres, with y = 0 at the top: for height 320 and 8000 Hz, the bottom row reads
            // 12.5 Hz and the top row 7987.5 Hz.
            const double frequency = (plotHeight - 1 - y + 0.5) * maxFrequency / plotHeight;
            const double bin = frequency / binHz;
            const auto b0 = static_cast<size_t>(bin);
            const double t = bin - static_cast<double>(b0);
            float loudest = -1000.0f;
            for (size_t f = first; f <= last; ++f) {
                const std::vector<float>& frame = frames[f];
                const size_t b1 = std::min(b0 + 1, frame.size() - 1);
                // 12.5 Hz is bin 0.533, so it weighs bin 0 by 0.467 and bin 1 by 0.533; both
                // indexes are clamped to the last bin.
                const float v = static_cast<float>(frame[std::min(b0, frame.size() - 1)] * (1.0 - t) + frame[b1] * t);
                loudest = std::max(loudest, v);
            }
            // floorDb maps to 0 and ceilingDb to 1; louder or quieter values are clamped by
            // spectrogramColour.
            image.setPixel(left + x, top + y, spectrogramColour((loudest - options.floorDb) / range));
        }
    }

    QPainter painter(&image);
    QFont font = painter.font();
    font.setPixelSize(12);
    painter.setFont(font);
    painter.setPen(QColor(40, 40, 40));
    painter.drawRect(left - 1, top - 1, plotWidth + 1, plotHeight + 1);
    if (!options.title.isEmpty()) {
        // A long title gets a smaller font rather than being cut off.
        QFont bold = font;
        bold.setBold(true);
        const int width = image.width() - left - 8;
        // Tries 14 down to 8 px; if even 8 px is too wide, the title is drawn at 8.
        for (int size = 14; size >= 8; --size) {
            bold.setPixelSize(size);
            if (QFontMetrics(bold).horizontalAdvance(options.title) <= width) break;
        }
        painter.setFont(bold);
        painter.drawText(QRect(left, 4, width, top - 8), Qt::AlignLeft | Qt::AlignVCenter, options.title);
        painter.setFont(font);
    }
    // Frequency axis in kHz, one tick per kHz (per 2 kHz above 10).
    const double tickHz = maxFrequency > 10000 ? 2000 : 1000;
    // The +1 Hz tolerance keeps the tick at exactly maxFrequency despite rounding; with 8000 Hz
    // the labels run 0 to 8.
    for (double f = 0; f <= maxFrequency + 1; f += tickHz) {
        const int y = top + plotHeight - 1 - static_cast<int>(std::lround(f * (plotHeight - 1) / maxFrequency));
        painter.drawLine(left - 5, y, left - 1, y);
        painter.drawText(QRect(0, y - 8, left - 8, 16), Qt::AlignRight | Qt::AlignVCenter, QString::number(f / 1000.0));
    }
    painter.save();
    painter.translate(12, top + plotHeight / 2);
    painter.rotate(-90);
    painter.drawText(QRect(-60, -8, 120, 16), Qt::AlignCenter, QStringLiteral("kHz"));
    painter.restore();
    // Time axis in seconds, at a step that leaves room for the labels.
    double step = 0.1;
    // Takes the smallest step giving at least 60 px between ticks: 3 s over 600 px rejects 0.1 (20
    // px) and 0.2 (40 px) and picks 0.5 (100 px). With no time span it keeps 0.1, and no ticks are
    // drawn.
    for (double candidate : {0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 20.0, 30.0, 60.0, 120.0}) {
        step = candidate;
        if (seconds <= 0 || candidate * plotWidth / seconds >= 60) break;
    }
    // The 1e-9 tolerance keeps a tick that falls exactly at the end.
    for (int i = 0; seconds > 0 && i * step <= seconds + 1e-9; ++i) {
        const double s = i * step;
        const int x = left + static_cast<int>(std::lround(s * (plotWidth - 1) / seconds));
        painter.drawLine(x, top + plotHeight, x, top + plotHeight + 4);
        painter.drawText(QRect(x - 30, top + plotHeight + 5, 60, 16), Qt::AlignCenter, QString::number(s, 'g', 3));
    }
    painter.drawText(QRect(left, top + plotHeight + 21, plotWidth, 16), Qt::AlignCenter, QStringLiteral("seconds"));
    // Colour bar.
    const int barLeft = left + plotWidth + 14;
    for (int y = 0; y < plotHeight; ++y) {
        // The top row gets colour 1 and the bottom row colour 0, matching the plot.
        const QRgb colour = spectrogramColour(1.0 - static_cast<double>(y) / (plotHeight - 1));
        painter.setPen(QColor(colour));
        painter.drawLine(barLeft, top + y, barLeft + 12, top + y);
    }
    painter.setPen(QColor(40, 40, 40));
    painter.drawRect(barLeft - 1, top - 1, 14, plotHeight + 1);
    // Labels every 20 dB down from the ceiling; with the defaults -10, -30, -50, -70 and -90, the
    // floor itself is not labelled.
    for (double db = options.ceilingDb; db >= options.floorDb - 1e-9; db -= 20) {
        const int y = top + static_cast<int>(std::lround((options.ceilingDb - db) * (plotHeight - 1) / range));
        painter.drawLine(barLeft + 13, y, barLeft + 17, y);
        painter.drawText(QRect(barLeft + 19, y - 8, right - 34, 16), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::number(db));
    }
    painter.drawText(QRect(barLeft - 4, top + plotHeight + 5, right - 10, 16), Qt::AlignLeft, QStringLiteral("dBFS"));
    painter.end();
    return image;
}

}  // namespace tandrel::tools
