/*
 * Renders a diagnostic PNG of an audio reader: a min/max waveform strip for each of up to two
 * channels, a log-frequency spectrogram of their sum below them, frequency, time and dB axes, and
 * a title line with rate, channel count, length and peak. Samples are read back from the reader
 * one pixel column or one FFT frame at a time. The waveform pass also finds the overall peak,
 * which sets the strips' vertical zoom and appears in the title. An empty string means success;
 * any failure returns a one-line message.
 */
#include "Plot.h"

#include <juce_dsp/juce_dsp.h>
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace murkcoil::render
{
namespace
{
constexpr int width = 1400, height = 860;
// Margins in pixels; the right margin holds the dB colour bar. There is no bottom margin constant:
// the spectrogram's height is computed to leave 44 px for the time axis.
constexpr int left = 74, right = 84, top = 40;
constexpr int waveTop = top, waveHeight = 150, waveGap = 10;
// Bottom of the spectrogram's colour scale. Levels at or below it get the darkest colour, and the
// dB marks run from 0 down to it in steps of 20.
constexpr float floorDb = -100.0f;

const juce::Colour background (0xff16181c), panel (0xff202329), grid (0xff3a3f47), text (0xffc8ccd2);
const juce::Colour channelColours[] = { juce::Colour (0xff4fc3c8), juce::Colour (0xffe8a04c) };

// Dark to bright through purple and orange: quiet tails stay visible.
juce::Colour heat (float t)
{
    static const juce::Colour stops[] = { juce::Colour (0xff000004), juce::Colour (0xff57106e), juce::Colour (0xffbc3754),
                                          juce::Colour (0xfff98e09), juce::Colour (0xfffcffa4) };
    // Scaling to 0..4 gives each of the four gaps between the five stops a quarter of the range.
    // For example, t = 0.6 becomes 2.4, which is 40% of the way from stops[2] to stops[3].
    t = juce::jlimit (0.0f, 1.0f, t) * 4.0f;
    // The cap at 3 makes t = 1 interpolate stops[3] to stops[4] at fraction 1 rather than index
    // past the array.
    const int i = std::min (3, (int) t);
    return stops[i].interpolatedWith (stops[i + 1], t - (float) i);
}

double niceStep (double span, int maxTicks)
{
    // Takes the smallest step that gives at most maxTicks intervals. For 7.3 s and 12 ticks, 0.5
    // gives 14.6 intervals and 1.0 gives 7.3, so the step is 1 s.
    for (double s : { 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 20.0, 30.0, 60.0, 120.0, 300.0, 600.0 })
        if (span / s <= maxTicks)
            return s;
    return 1200.0;
}

juce::String secondsText (double t, double step)
{
    // Decimals follow the step: two below 0.1 s, one below 1 s, none otherwise. So a 0.05 s step
    // prints "0.05 s" and a 2 s step prints "2 s".
    return juce::String (t, step < 0.1 ? 2 : (step < 1.0 ? 1 : 0)) + " s";
}
} // namespace

juce::String writePlot (juce::AudioFormatReader& audio, const juce::File& png, const juce::String& title)
{
    const auto length = audio.lengthInSamples;
    // Only the first two channels are drawn; the title still reports the reader's full channel
    // count.
    const int channels = (int) std::min (2u, audio.numChannels);
    const double rate = audio.sampleRate;
    // Rejecting these here keeps the divisions by length and rate below from meeting zero.
    if (length <= 0 || channels < 1 || rate <= 0.0)
        return "nothing to plot: the audio is empty";

    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (background);
    g.setFont (juce::Font (13.0f));

    const int plotWidth = width - left - right;
    const double seconds = (double) length / rate;
    const double tStep = niceStep (seconds, 12);

    // Waveforms: min and max of every pixel column, zoomed in when the
    // whole file is quiet (impulse responses, tails) so its shape shows.
    float peak = 0.0f;
    {
        // Channel-major layout: channel c's column x sits at c * plotWidth + x.
        std::vector<juce::Range<float>> columns ((size_t) (plotWidth * channels));
        juce::AudioBuffer<float> chunk (2, 1);
        for (int x = 0; x < plotWidth; ++x)
        {
            // Column x covers samples [length*x/plotWidth, length*(x+1)/plotWidth), but always at
            // least one sample. With 621 samples over 1242 columns, columns 2 and 3 both get
            // sample 1, so short files still fill every column.
            const auto s0 = length * x / plotWidth, s1 = std::max (s0 + 1, length * (x + 1) / plotWidth);
            const int n = (int) (s1 - s0);
            // With avoidReallocating set, the chunk's memory only grows as column widths vary.
            chunk.setSize (2, n, false, false, true);
            audio.read (&chunk, 0, n, s0, true, channels > 1);
            for (int c = 0; c < channels; ++c)
            {
                const auto range = juce::FloatVectorOperations::findMinAndMax (chunk.getReadPointer (c), n);
                columns[(size_t) (c * plotWidth + x)] = range;
                // The largest absolute sample over all drawn channels; it drives the zoom and the
                // title's peak.
                peak = std::max ({ peak, std::abs (range.getStart()), std::abs (range.getEnd()) });
            }
        }

        float scale = 1.0f;
        // Keeps the last, smallest, scale that still exceeds the peak by 10%. A peak of 0.03 ends
        // at 0.05, since 0.02 * 0.9 is below it; loud or silent audio stays at 1.
        for (float s : { 0.5f, 0.2f, 0.1f, 0.05f, 0.02f, 0.01f, 0.005f, 0.002f, 0.001f })
            if (peak > 0.0f && peak <= s * 0.9f)
                scale = s;
        const auto scaleText = juce::String (scale);

        for (int c = 0; c < channels; ++c)
        {
            const int y0 = waveTop + c * (waveHeight + waveGap);
            g.setColour (panel);
            g.fillRect (left, y0, plotWidth, waveHeight);
            g.setColour (grid);
            for (float level : { -0.5f, 0.0f, 0.5f })
                g.drawHorizontalLine (y0 + juce::roundToInt ((0.5f - level * 0.5f) * (float) waveHeight), (float) left, (float) (left + plotWidth));
            g.setColour (text);
            g.drawText (channels == 1 ? "mono" : (c == 0 ? "left" : "right"), 4, y0, left - 10, waveHeight, juce::Justification::centredRight);
            g.drawText ("+" + scaleText, 4, y0, left - 10, waveHeight, juce::Justification::topRight);
            g.drawText ("-" + scaleText, 4, y0, left - 10, waveHeight, juce::Justification::bottomRight);

            // Clamping to ±1 pins samples beyond the zoomed range to the panel edge.
            auto toY = [y0, scale] (float v) { return (float) y0 + (0.5f - juce::jlimit (-1.0f, 1.0f, v / scale) * 0.5f) * (float) waveHeight; };
            g.setColour (channelColours[c]);
            for (int x = 0; x < plotWidth; ++x)
            {
                const auto range = columns[(size_t) (c * plotWidth + x)];
                const float yTop = toY (range.getEnd()), yBottom = toY (range.getStart());
                // At least 1 px tall, so flat or silent columns still show a line.
                g.fillRect ((float) (left + x), yTop, 1.0f, std::max (1.0f, yBottom - yTop));
            }
        }
    }

    // Spectrogram of the channel sum, log frequency.
    const int specTop = waveTop + channels * (waveHeight + waveGap) + 14;
    // At stereo, specTop is 374, so this gives 442 rows.
    const int specHeight = height - specTop - 44;
    // The FFT length grows with the rate so each frame spans roughly the same time, about 43 ms at
    // both 48 and 96 kHz.
    const int fftSize = rate <= 50000.0 ? 2048 : (rate <= 100000.0 ? 4096 : 8192);
    // binHz is one bin's width, e.g. 48000 / 2048 ≈ 23.4 Hz. The axis runs from 20 Hz up to
    // Nyquist.
    const double binHz = rate / fftSize, fMin = 20.0, fMax = rate / 2.0;
    {
        const int fftOrder = juce::roundToInt (std::log2 (fftSize));
        juce::dsp::FFT fft (fftOrder);
        // The periodic Hann window of spectral analysis: JUCE's symmetric
        // window one sample longer, its last sample unused.
        juce::dsp::WindowingFunction<float> window ((size_t) fftSize + 1, juce::dsp::WindowingFunction<float>::hann, false);
        std::vector<float> ones ((size_t) fftSize, 1.0f);
        window.multiplyWithWindowingTable (ones.data(), ones.size());
        // The window's sum over fftSize samples. With norm = 2 / windowSum, a full-scale sine
        // lands near 0 dB; dividing by channels keeps equal left and right signals at that level
        // after they are summed.
        const float windowSum = std::accumulate (ones.begin(), ones.end(), 0.0f);

        // Rows map to a fixed band of bins; precompute them.
        std::vector<double> rowLo ((size_t) specHeight), rowHi ((size_t) specHeight), rowMid ((size_t) specHeight);
        for (int y = 0; y < specHeight; ++y)
        {
            auto freqAt = [&] (double frac) { return fMin * std::pow (fMax / fMin, frac); };
            // Row 0 is the top, so frac rises as y falls. Each row's lower edge, upper edge and
            // centre are held in bin units.
            rowLo[(size_t) y] = freqAt ((double) (specHeight - 1 - y) / specHeight) / binHz;
            rowHi[(size_t) y] = freqAt ((double) (specHeight - y) / specHeight) / binHz;
            rowMid[(size_t) y] = freqAt ((specHeight - 0.5 - y) / specHeight) / binHz;
        }

        juce::AudioBuffer<float> frame (2, fftSize);
        // In place: the frame in, magnitudes of bins 0..fftSize/2 out.
        std::vector<float> bins ((size_t) fftSize * 2);
        std::vector<float> db ((size_t) fftSize / 2 + 1);
        const float norm = 2.0f / windowSum / (float) channels;
        // Writes straight into the spectrogram's rectangle; pixel coordinates are relative to
        // (left, specTop).
        juce::Image::BitmapData pixels (image, left, specTop, plotWidth, specHeight, juce::Image::BitmapData::writeOnly);

        for (int x = 0; x < plotWidth; ++x)
        {
            // Each frame is centred on its column's middle sample; at the edges the frame reaches
            // before the start or past the end, where the reader supplies zeros.
            const auto centre = (juce::int64) ((x + 0.5) / plotWidth * (double) length);
            audio.read (&frame, 0, fftSize, centre - fftSize / 2, true, channels > 1);
            // Clears the work area left over from the previous column's transform.
            std::fill (bins.begin(), bins.end(), 0.0f);
            for (int i = 0; i < fftSize; ++i)
                bins[(size_t) i] = frame.getSample (0, i) + (channels > 1 ? frame.getSample (1, i) : 0.0f);
            window.multiplyWithWindowingTable (bins.data(), (size_t) fftSize);
            // Only bins 0..fftSize/2 are needed, so negative frequencies are skipped.
            fft.performFrequencyOnlyForwardTransform (bins.data(), true);
            for (size_t k = 0; k < db.size(); ++k)
                db[k] = 20.0f * std::log10 (std::max (1e-12f, bins[k] * norm));

            for (int y = 0; y < specHeight; ++y)
            {
                const double lo = rowLo[(size_t) y], hi = rowHi[(size_t) y];
                float level;
                if (hi - lo < 1.0)
                {
                    // Narrower than a bin: interpolate so low notes are not blocky.
                    const double pos = std::min (rowMid[(size_t) y], (double) db.size() - 1.001);
                    const auto k = (size_t) pos;
                    level = (float) (db[k] + (db[k + 1] - db[k]) * (pos - (double) k));
                }
                else
                {
                    level = floorDb;
                    // A wider row shows its loudest bin from floor(lo) to floor(hi), capped at the
                    // last bin.
                    for (auto k = (size_t) lo; k <= std::min ((size_t) hi, db.size() - 1); ++k)
                        level = std::max (level, db[k]);
                }
                // Maps floorDb..0 dB onto 0..1, so -40 dB gives 0.6.
                pixels.setPixelColour (x, y, heat ((level - floorDb) / -floorDb));
            }
        }
    }

    // Axes and labels.
    g.setColour (text);
    for (double f : { 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0, 50000.0, 100000.0 })
    {
        // Marks stop below Nyquist; at 44.1 kHz the last one is 20 kHz.
        if (f >= fMax)
            break;
        // Uses the same log mapping as the rows, so 20 Hz is at the bottom and fMax at the top.
        const int y = specTop + juce::roundToInt ((1.0 - std::log (f / fMin) / std::log (fMax / fMin)) * specHeight);
        g.drawHorizontalLine (y, (float) (left - 5), (float) left);
        g.drawText (f >= 1000.0 ? juce::String (f / 1000.0, 0) + " kHz" : juce::String ((int) f) + " Hz",
                    0, y - 8, left - 8, 16, juce::Justification::centredRight);
    }
    const int axisY = specTop + specHeight;
    // The small epsilon keeps a tick at exactly the end despite rounding in the repeated sums.
    for (double t = 0.0; t <= seconds + 1e-9; t += tStep)
    {
        const int x = left + juce::roundToInt (t / seconds * plotWidth);
        g.drawVerticalLine (x, (float) axisY, (float) axisY + 5.0f);
        g.drawText (secondsText (t, tStep), x - 40, axisY + 6, 80, 16, juce::Justification::centred);
    }

    // dB scale of the spectrogram.
    const int barX = width - right + 16;
    for (int y = 0; y < specHeight; ++y)
    {
        // The bar's top is the brightest colour, matching 0 dB in the spectrogram.
        g.setColour (heat (1.0f - (float) y / (float) specHeight));
        g.drawHorizontalLine (specTop + y, (float) barX, (float) barX + 14.0f);
    }
    g.setColour (text);
    for (int dbMark = 0; dbMark >= (int) floorDb; dbMark -= 20)
    {
        // 0 dB is at the top and floorDb at the bottom, the same scale as the bar.
        const int y = specTop + juce::roundToInt ((float) dbMark / floorDb * (float) specHeight);
        g.drawText (juce::String (dbMark), barX + 16, y - 8, 40, 16, juce::Justification::centredLeft);
    }
    g.drawText ("dBFS", barX - 6, specTop - 18, 60, 16, juce::Justification::centredLeft);

    // One decimal in dBFS; all-zero audio reads "silent".
    const auto peakText = peak > 0.0f ? juce::String (juce::Decibels::gainToDecibels (peak), 1) + " dBFS" : juce::String ("silent");
    g.setFont (juce::Font (16.0f, juce::Font::bold));
    g.drawText (title + "   |   " + juce::String ((int) rate) + " Hz, " + juce::String (audio.numChannels) + " ch, "
                    + juce::String (seconds, 2) + " s, peak " + peakText,
                left, 8, plotWidth, 24, juce::Justification::centredLeft);

    // Removed first because FileOutputStream appends to an existing file.
    png.deleteFile();
    juce::FileOutputStream out (png);
    if (! out.openedOk())
        return "cannot write '" + png.getFullPathName() + "': " + out.getStatus().getErrorMessage();
    juce::PNGImageFormat format;
    if (! format.writeImageToStream (image, out))
        return "cannot encode the plot as PNG";
    // Flushing before the status check also catches errors raised while writing out buffered data.
    out.flush();
    if (out.getStatus().failed())
        return "cannot write '" + png.getFullPathName() + "': " + out.getStatus().getErrorMessage();
    return {};
}
} // namespace murkcoil::render
