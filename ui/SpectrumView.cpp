/*
 * Turns a stream of audio samples into smoothed levels per frequency bin and draws them behind the
 * filter's response curve. SpectrumAnalyser::update() moves waiting samples from the FIFO into a
 * ring, transforms the latest window and writes the results into the view's magnitudes and peakDb,
 * which paint() reads. No lock guards these fields, so update() and painting belong on the same
 * thread. update() does not repaint; that is left to its caller. The order of the steps in paint()
 * is the stacking order, with the curve and the texts above the spectrum.
 */
#include "ui/SpectrumView.h"

#include <algorithm>
#include <cmath>

#include "engine/NoteName.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"

namespace tavloui
{

namespace
{

constexpr float floorDb = -140.0f;   // level of silence and of empty bins
constexpr float plotRangeDb = 78.0f; // the plot spans 0 dB (top) to -78 dB for the spectrum
constexpr float curveTopDb = 18.0f;  // and +18 dB to -60 dB for the filter curve
constexpr float harmonicLimitHz = 18000.0f;
constexpr int maxHarmonics = 48;

// The highest stored level over bins lo..hi, never below the floor.
float peakOver(const std::vector<float>& magnitudes, int lo, int hi)
{
    // Starting from the floor means an empty range, with lo above hi, gives the floor. Both ends
    // must be valid indices; the callers limit them to 1..4095.
    float m = floorDb;
    for (int b = lo; b <= hi; ++b) m = juce::jmax(m, magnitudes[(size_t) b]);
    return m;
}

int binOf(double f, double sampleRate)
{
    // Truncates to the bin at or below f: 1000 Hz at 48 kHz is 170.67, so bin 170.
    return (int) (f / sampleRate * (double) SpectrumAnalyser::fftSize);
}

} // namespace

//==============================================================================================
// SpectrumView

SpectrumView::SpectrumView() : magnitudes((size_t) SpectrumAnalyser::numBins, -120.0f) {}

float SpectrumView::frequencyToX(double f, int width)
{
    // Three decades, 20 Hz to 20 kHz, fill the width less a 10 px margin on each side. At a width
    // of 620, 200 Hz lies one decade up: 10 + 600 / 3 = 210. f must be above zero.
    return (float) (10.0 + (double) (width - 20) * std::log10(f / 20.0) / 3.0);
}

juce::String SpectrumView::cutoffText(float cutoffHz)
{
    if (cutoffHz < 1000.0f) return "fc " + juce::String(juce::roundToInt(cutoffHz)) + " Hz";
    // Two decimals with a decimal comma: 1500 gives "fc 1,50 kHz".
    return "fc " + juce::String(cutoffHz / 1000.0f, 2).replaceCharacter('.', ',') + " kHz";
}

juce::String SpectrumView::noteDetailText(float hz, float vel)
{
    return juce::String(hz, 1).replaceCharacter('.', ',') + juce::String::fromUTF8(" Hz \xc2\xb7 vel ") +
           juce::String(juce::roundToInt(vel * 127.0f));
}

void SpectrumView::paint(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const int pw = w - 20, ph = h - 54; // plot area from (10, 30)
    const float top = 30.0f, bottom = 30.0f + (float) ph;
    const auto xOf = [w](double f) { return frequencyToX(f, w); };

    // 1. Frame.
    g.setColour(col::screen);
    g.fillRoundedRectangle(getLocalBounds().toFloat(), 8.0f);
    g.setColour(col::track);
    g.drawRoundedRectangle(getLocalBounds().toFloat().reduced(0.5f), 8.0f, 1.0f);

    // 2.-3. The 200-400 Hz band where a bass turns muddy.
    {
        // The fractions are log10(200 / 20) / 3 and log10(400 / 20) / 3, the mapping of
        // frequencyToX() worked out in advance; a change to the axis range has to be repeated here
        // and in the band label.
        const float x0 = 10.0f + (float) pw / 3.0f, x1 = 10.0f + (float) pw * 0.43367666f;
        g.setColour(col::amber.withAlpha((juce::uint8) 0x12));
        g.fillRect(juce::Rectangle<float>(x0, top, x1 - x0, (float) ph));
    }

    // 4. Frequency grid, at the octave bands.
    static const double gridHz[] = {31.5, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
    static const char* const gridText[] = {"31", "63", "125", "250", "500", "1k", "2k", "4k", "8k", "16k"};
    g.setFont(mono(9.0f, false));
    for (int i = 0; i < 10; ++i)
    {
        const float x = xOf(gridHz[i]);
        if (h - 24 > 30)
        {
            g.setColour(col::grid);
            g.fillRect((int) x, 30, 1, ph);
        }
        g.setColour(col::amberDim);
        g.drawText(gridText[i], juce::Rectangle<float>(x - 15.0f, (float) (h - 19), 30.0f, 12.0f),
                   juce::Justification::centred, false);
    }

    // 5. Level grid: -18, -36 and -54 dB of the spectrum, +0, -18 and -36 dB of the curve.
    if (w - 10 > 10)
    {
        g.setColour(col::grid);
        for (int i = 1; i <= 3; ++i)
            g.fillRect(10, (int) (30.0f + (float) ph * (float) (3 * i) / 13.0f), pw, 1);
    }

    // 6. Band label, centred on 283 Hz.
    g.setColour(col::amberDim);
    g.setFont(mono(9.0f, false));
    g.drawText("fango", juce::Rectangle<float>(10.0f + (float) pw * 0.38358548f - 30.0f, 33.0f, 60.0f, 12.0f),
               juce::Justification::centred, false);

    // Without a sample rate bins cannot be mapped to frequencies, so the spectrum and harmonics
    // are skipped while the filter curve is still drawn.
    const bool haveSpectrum = sampleRate > 0.0 && magnitudes.size() >= (size_t) SpectrumAnalyser::numBins;
    const auto levelToY = [&](float db)
    { return top + (float) ph * juce::jlimit(0.0f, 1.0f, db / -plotRangeDb); };

    // 7. Spectrum: every two-pixel column shows the peak of the bins it covers.
    if (haveSpectrum && w - 10 > 9)
    {
        juce::Path line;
        float lastX = 10.0f;
        for (int x = 10; x <= w - 10; x += 2)
        {
            // Inverse of frequencyToX(). At a width of 620 and 48 kHz the first column covers 20
            // to 20.5 Hz, which is bin 3 alone, while the last covers bins 3335 to 3413; taking
            // the peak keeps narrow lines visible there. Bin 0, the constant offset, is left out.
            const double f0 = 20.0 * std::pow(1000.0, (double) (x - 10) / (double) pw);
            const double f1 = 20.0 * std::pow(1000.0, (double) (x + 2 - 10) / (double) pw);
            const int b0 = juce::jlimit(1, 4094, binOf(f0, sampleRate));
            const int b1 = juce::jmax(b0, juce::jlimit(1, 4095, binOf(f1, sampleRate)));
            const float y = levelToY(peakOver(magnitudes, b0, b1));
            if (x == 10)
                line.startNewSubPath((float) x, y);
            else
                line.lineTo((float) x, y);
            lastX = (float) x;
        }
        // The fill works on a copy, so that the stroke below follows the levels without also
        // tracing the bottom and sides.
        juce::Path area(line);
        area.lineTo(lastX, bottom);
        area.lineTo(10.0f, bottom);
        area.closeSubPath();
        g.setColour(col::amber.withAlpha((juce::uint8) 0x1a));
        g.fillPath(area);
        g.setColour(col::amber.withAlpha((juce::uint8) 0x73));
        g.strokePath(line, juce::PathStrokeType(1.0f));
    }

    // 8. Harmonics of the sounding note, each at the peak found within 2.5 % of its frequency.
    if (haveSpectrum && noteHz > 10.0f && peakDb > -90.0f && noteHz < harmonicLimitHz)
    {
        for (int harmonic = 1; harmonic <= maxHarmonics && (float) harmonic * noteHz < harmonicLimitHz;
             ++harmonic)
        {
            const double f = (double) harmonic * (double) noteHz;
            const int b = binOf(f, sampleRate);
            int halfWidth = binOf(f * 0.025, sampleRate);
            // Low notes need a minimum search width: at 48 kHz, 2.5 % of 100 Hz is less than one
            // bin, so bins 15 to 19 are searched around 17. At 4 kHz the width is 17 bins each
            // way.
            if (halfWidth < 3) halfWidth = 2;
            const int lo = juce::jmax(1, b - halfWidth), hi = juce::jmin(4095, b + halfWidth);
            const float p = peakOver(magnitudes, lo, hi);
            if (p < -plotRangeDb) continue;

            const float x = xOf(f);
            g.setColour(harmonic == 1 ? col::amberLt : col::amber.withAlpha((juce::uint8) 0xbf));
            g.drawLine(x, (float) (h - 24), x, levelToY(p), harmonic < 8 ? 3.0f : 2.0f);
        }
    }

    // 9. Response of a four-stage ladder with feedback from the fourth stage, read at stage `poles`.
    if (w - 10 >= 10)
    {
        juce::Path curve;
        // The lower limit keeps the ratio r finite when the cutoff is zero.
        const double fc = juce::jmax(10.0, (double) cutoff);
        for (int x = 10; x <= w - 10; x += 2)
        {
            const double f = 20.0 * std::pow(1000.0, (double) (x - 10) / (double) pw);
            const double r = f / fc;
            const double g1 = 1.0 / std::sqrt(1.0 + r * r);
            // Each stage has gain g1 and phase -atan(r); four of them form the loop, and the
            // divisor is the magnitude of 1 plus that loop. At the cutoff, r = 1 gives a loop of
            // resonance / 4 in opposite phase. With unit passGain and four poles, resonance 0
            // reads 0.25 (-12 dB) and resonance 2 reads 0.25 / 0.5 = 0.5 (-6 dB). The added 1e-9
            // keeps the logarithm finite at zero gain.
            const double loop = (double) resonance * std::pow(g1, 4.0);
            const double theta = -4.0 * std::atan(r);
            const double mag = (double) passGain * std::pow(g1, (double) poles) /
                                   std::hypot(1.0 + loop * std::cos(theta), loop * std::sin(theta)) +
                               1e-9;
            const double db = 20.0 * std::log10(mag);
            const float y =
                top +
                (float) ph * juce::jlimit(0.0f, 1.0f, (float) ((curveTopDb - db) / (double) plotRangeDb));
            if (x == 10)
                curve.startNewSubPath((float) x, y);
            else
                curve.lineTo((float) x, y);
        }
        g.setColour(col::amber);
        g.strokePath(curve, juce::PathStrokeType(2.0f));
    }

    // 10. Dashed cutoff marker, pinned to the axis for cutoffs outside 20 Hz..20 kHz.
    const float xc = xOf(juce::jlimit(20.0, 20000.0, (double) cutoff));
    if (h - 24 > 30)
    {
        g.setColour(col::amber);
        for (int y = 30; y < h - 24; y += 6) g.fillRect((int) xc, y, 1, 3);
    }

    // 11. Cutoff readout, kept inside the view near the edges.
    {
        // The text box is 90 px wide and centred on the marker until it would pass a 10 px margin.
        // At a width of 620, a marker at 600 puts the box at 520 to 610.
        const float x = xc < 55.0f ? 10.0f : juce::jmin(xc, (float) (w - 55)) - 45.0f;
        g.setColour(col::amberLt);
        g.setFont(mono(10.0f, false));
        g.drawText(cutoffText(cutoff), juce::Rectangle<float>(x, 18.0f, 90.0f, 12.0f),
                   juce::Justification::centred, false);
    }

    // 12. Title.
    g.setColour(col::amberDim);
    g.setFont(mono(10.5f, false));
    g.drawText(juce::String::fromUTF8("SPETTRO \xc2\xb7 FILTRO"), 12, 6, 200, 14,
               juce::Justification::centredLeft, false);

    // 13. Note readout.
    const bool valid = gate && noteHz > 10.0f;
    juce::String name("--"), detail("nessuna nota");
    if (valid)
    {
        // Semitones from A at 440 Hz, which is note 69: 110 Hz is two octaves lower, so -24 + 69 =
        // 45.
        const int n = juce::roundToInt(std::log2(juce::jmax(1.0, (double) noteHz) / 440.0) * 12.0 + 69.0);
        name = juce::String(sorkel::noteNameIt(n));
        detail = noteDetailText(noteHz, velocity);
    }
    g.setColour(valid ? col::amberLt : col::amberDim);
    g.setFont(mono(19.0f, true));
    g.drawText(name, w - 230, 3, 80, 22, juce::Justification::centredRight, false);
    g.setColour(col::amberDim);
    g.setFont(mono(11.5f, false));
    g.drawText(detail, w - 146, 5, 136, 20, juce::Justification::centredRight, false);
}

//==============================================================================================
// SpectrumAnalyser

SpectrumAnalyser::SpectrumAnalyser()
    : ring((size_t) fftSize, 0.0f), work((size_t) (2 * fftSize), 0.0f), window((size_t) fftSize)
{
    // Hann window, scaled so that its coefficients sum to the window length: windowing then
    // leaves the level of a steady sine unchanged.
    std::vector<double> w((size_t) fftSize);
    double sum = 0.0;
    for (int i = 0; i < fftSize; ++i)
    {
        w[(size_t) i] =
            0.5 - 0.5 * std::cos(2.0 * juce::MathConstants<double>::pi * i / (double) (fftSize - 1));
        sum += w[(size_t) i];
    }
    // The raw window sums to (8192 - 1) / 2 = 4095.5, so the scale is slightly above 2.
    const double scale = (double) fftSize / sum;
    for (int i = 0; i < fftSize; ++i) window[(size_t) i] = (float) (w[(size_t) i] * scale);
}

void SpectrumAnalyser::push(const float* samples, int count)
{
    for (int i = 0; i < count; ++i)
    {
        ring[(size_t) writePos] = samples[i];
        // After each write writePos points at the oldest sample, which is where analyse() starts
        // reading.
        writePos = (writePos + 1) % fftSize;
    }
}

bool SpectrumAnalyser::drain(juce::AbstractFifo& fifo, const float* buffer)
{
    const int ready = fifo.getNumReady();
    if (ready <= 0) return false;
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    // The waiting samples may wrap around the end of the buffer, hence two blocks: with a size of
    // 16, a read position of 12 and 8 ready, they are 12..15 and 0..3. finishedRead() must follow
    // the copying, because it hands the space back to the writer.
    fifo.prepareToRead(ready, start1, size1, start2, size2);
    push(buffer + start1, size1);
    push(buffer + start2, size2);
    fifo.finishedRead(size1 + size2);
    return size1 + size2 > 0;
}

float SpectrumAnalyser::analyse(std::vector<float>& magnitudes)
{
    if (magnitudes.size() < (size_t) numBins) magnitudes.resize((size_t) numBins, -120.0f);

    // The last 8192 samples, oldest first, windowed; the upper half of the work buffer is zero.
    for (int i = 0; i < fftSize; ++i) work[(size_t) i] = ring[(size_t) ((writePos + i) % fftSize)];
    // The transform works in place and needs twice its length, so results of the previous call
    // have to be cleared here.
    std::fill(work.begin() + fftSize, work.end(), 0.0f);
    for (int i = 0; i < fftSize; ++i) work[(size_t) i] *= window[(size_t) i];

    fft.performFrequencyOnlyForwardTransform(work.data());

    float peak = floorDb;
    for (int i = 0; i < numBins; ++i)
    {
        // A sine of amplitude 0.5 centred on a bin gives 0.5 / 2 * 8192 = 2048, and 2048 * 4 /
        // 8192 = 1.
        const float v = work[(size_t) i] * 0.00048828125f; // 4 / 8192: a sine of amplitude 0.5 reads 0 dB
        const float d = v > 0.0f ? juce::jmax(floorDb, 20.0f * std::log10(v)) : floorDb;
        // The vector holds the previous levels as well as the result, so the same one must be
        // passed on each call. A bin at -20 dB whose new level is -60 moves to -20 - 40 * 0.35 =
        // -34.
        float& m = magnitudes[(size_t) i];
        // Peaks show at once and fall away over a few ticks.
        if (m < d)
            m = d;
        else
            m = m + (d - m) * 0.35f;
        peak = juce::jmax(peak, m);
    }
    return peak;
}

bool SpectrumAnalyser::update(SpectrumView& view, juce::AbstractFifo& fifo, const float* buffer)
{
    // Without new samples nothing is analysed, so the view keeps its last levels and they do not
    // fall.
    if (!drain(fifo, buffer)) return false;
    view.peakDb = analyse(view.magnitudes);
    return true;
}

} // namespace tavloui
