// The spectrum analysis and display: where a tone lands on the axis, how the levels fall, where
// the filter curve and the harmonic markers are drawn, and the readouts' texts.

#include "UiTestSupport.h"

#include <cmath>

#include "engine/NoteName.h"
#include "ui/Palette.h"
#include "ui/SpectrumView.h"

using namespace uitest;

namespace
{

constexpr double sampleRate = 48000.0;

// The processor's side of the scope feed: a FIFO of 16384 floats.
struct ScopeFeed
{
    juce::AbstractFifo fifo{16384};
    std::vector<float> buffer = std::vector<float>(16384, 0.0f);

    void write(const std::vector<float>& samples)
    {
        int s1, n1, s2, n2;
        fifo.prepareToWrite((int) samples.size(), s1, n1, s2, n2);
        std::copy(samples.begin(), samples.begin() + n1, buffer.begin() + s1);
        std::copy(samples.begin() + n1, samples.begin() + n1 + n2, buffer.begin() + s2);
        fifo.finishedWrite(n1 + n2);
    }
};

std::vector<float> sine(double hz, float amplitude, int n)
{
    std::vector<float> out((size_t) n);
    for (int i = 0; i < n; ++i)
        out[(size_t) i] =
            amplitude * (float) std::sin(2.0 * juce::MathConstants<double>::pi * hz * i / sampleRate);
    return out;
}

int peakBin(const std::vector<float>& m)
{
    return (int) (std::max_element(m.begin() + 1, m.end()) - m.begin());
}

// Rows of column x whose red channel is above `minRed`, within the plot (y 30 .. h - 24).
std::vector<int> brightRows(const juce::Image& image, int x, int minRed)
{
    std::vector<int> rows;
    for (int y = 30; y < image.getHeight() - 24; ++y)
        if (image.getPixelAt(x, y).getRed() > minRed) rows.push_back(y);
    return rows;
}

float meanRow(const std::vector<int>& rows)
{
    float sum = 0.0f;
    for (int r : rows) sum += (float) r;
    return rows.empty() ? -1.0f : sum / (float) rows.size();
}

} // namespace

TEST(SpectrumAnalyser, OneKilohertzSinePeaksAtBin171AtUnityLevel)
{
    ScopeFeed feed;
    tavloui::SpectrumAnalyser analyser;
    tavloui::SpectrumView view;

    EXPECT_FALSE(analyser.update(view, feed.fifo, feed.buffer.data())) << "nothing arrived";
    EXPECT_EQ(view.magnitudes[171], -120.0f);

    // 1 kHz at 48 kHz is bin 170.67; amplitude 0.5 reads 0 dB, less the Hann window's scalloping.
    feed.write(sine(1000.0, 0.5f, 8192));
    EXPECT_TRUE(analyser.update(view, feed.fifo, feed.buffer.data()));
    EXPECT_EQ(feed.fifo.getNumReady(), 0);
    EXPECT_EQ(peakBin(view.magnitudes), 171);
    EXPECT_NEAR(view.peakDb, -0.7f, 0.5f);
    EXPECT_FLOAT_EQ(view.peakDb, view.magnitudes[171]);
    EXPECT_LT(view.magnitudes[100], -60.0f);
}

TEST(SpectrumAnalyser, LevelsRiseAtOnceAndFallByAThirdOfTheGapPerAnalysis)
{
    ScopeFeed feed;
    tavloui::SpectrumAnalyser analyser;
    tavloui::SpectrumView view;
    feed.write(sine(1000.0, 0.5f, 8192));
    analyser.update(view, feed.fifo, feed.buffer.data());
    const float loud = view.magnitudes[171];

    // Silence: every bin reads -140 dB, and the stored level falls 35 % of the way there.
    float expected = loud;
    for (int tick = 0; tick < 3; ++tick)
    {
        feed.write(std::vector<float>(8192, 0.0f));
        ASSERT_TRUE(analyser.update(view, feed.fifo, feed.buffer.data()));
        expected = expected + (-140.0f - expected) * 0.35f;
        EXPECT_FLOAT_EQ(view.magnitudes[171], expected) << tick;
    }
    // A short burst of the tone is half of the analysed window: the level jumps straight up.
    feed.write(sine(1000.0, 0.5f, 4096));
    analyser.update(view, feed.fifo, feed.buffer.data());
    EXPECT_GT(view.magnitudes[171], -12.0f);
}

TEST(SpectrumView, OneKilohertzToneIsDrawnAtItsLogFrequencyPosition)
{
    ScopeFeed feed;
    tavloui::SpectrumAnalyser analyser;
    tavloui::SpectrumView view;
    view.setBounds(0, 0, 1200, 300);
    view.sampleRate = sampleRate;
    view.passGain = 0.0f; // keep the filter curve on the floor
    view.cutoff = 20.0f;  // and its marker at the left edge
    feed.write(sine(1000.0, 0.5f, 8192));
    analyser.update(view, feed.fifo, feed.buffer.data());

    const auto image = render(view);
    snapshot(image, "spectrum_1k");
    // The highest point of the drawn spectrum.
    int bestX = -1, bestY = 1 << 20;
    for (int x = 12; x < 1190; ++x)
    {
        const auto rows = brightRows(image, x, 0x50);
        if (!rows.empty() && rows.front() < bestY)
        {
            bestY = rows.front();
            bestX = x;
        }
    }
    const float pw = 1180.0f;
    EXPECT_NEAR((float) bestX, 10.0f + pw * std::log10(50.0f) / 3.0f, 3.0f); // 0.566 of the width
    EXPECT_NEAR((float) bestX, tavloui::SpectrumView::frequencyToX(1000.0, 1200), 3.0f);
    EXPECT_LT(bestY, 30 + 5) << "about 0 dB, at the top of the plot";
}

TEST(SpectrumView, ResponseCurveIsFlatBelowTheCutoffAndTwelveDecibelsDownAtIt)
{
    tavloui::SpectrumView view;
    const int w = 600, h = 300;
    const float ph = (float) (h - 54);
    view.setBounds(0, 0, w, h);
    view.cutoff = 1000.0f;
    view.resonance = 0.0f;
    view.poles = 4;
    view.passGain = 1.0f;
    const auto image = render(view);
    snapshot(image, "spectrum_curve");

    const auto curveY = [&image](int x) { return meanRow(brightRows(image, x, 0xE0)); };
    const auto dbToY = [ph](float db) { return 30.0f + ph * (18.0f - db) / 78.0f; };

    // 0 dB at low frequencies, on the first level grid line.
    EXPECT_NEAR(curveY(14), dbToY(0.0f), 1.5f);
    EXPECT_NEAR(dbToY(0.0f), 30.0f + ph * 3.0f / 13.0f, 1e-3f);
    // At the cutoff, beside the dashed marker, the curve passes -12 dB (within 1 dB).
    const int xc = (int) tavloui::SpectrumView::frequencyToX(1000.0, w);
    const float atCutoff = (curveY(xc - 1) + curveY(xc + 2)) / 2.0f;
    EXPECT_NEAR(atCutoff, dbToY(-12.0f), ph / 78.0f);
}

TEST(SpectrumView, FullResonancePeakIsClampedAtTheTopOfThePlot)
{
    tavloui::SpectrumView view;
    view.setBounds(0, 0, 600, 300);
    view.cutoff = 1000.0f;
    view.resonance = 4.0f;
    const auto image = render(view);
    int topRows = 0;
    for (int x = 10; x < 590; ++x)
        for (int y = 30; y < 32; ++y) topRows += image.getPixelAt(x, y).getRed() > 0xE0;
    EXPECT_GT(topRows, 0);
}

TEST(SpectrumView, CutoffMarkerIsDashedAndPinnedToTheAxis)
{
    struct Case
    {
        float cutoff;
        double markerHz;
    };
    for (const auto& c : {Case{15.0f, 20.0}, Case{400.0f, 400.0}, Case{30000.0f, 20000.0}})
    {
        tavloui::SpectrumView view;
        view.setBounds(0, 0, 600, 300);
        view.cutoff = c.cutoff;
        view.passGain = 0.0f;
        const auto image = render(view);
        const int x = (int) tavloui::SpectrumView::frequencyToX(c.markerHz, 600);
        // 3 px dashes every 6 px from y = 30.
        for (int y = 30; y < 60; ++y)
            EXPECT_EQ(isAmber(image.getPixelAt(x, y), 0xE0), (y - 30) % 6 < 3) << c.cutoff << " y " << y;
    }
}

TEST(SpectrumView, SixKilohertzNoteShowsTwoHarmonics)
{
    tavloui::SpectrumView view;
    const int w = 800, h = 300;
    view.setBounds(0, 0, w, h);
    view.sampleRate = sampleRate;
    view.passGain = 0.0f;
    view.cutoff = 20.0f;
    view.noteHz = 6000.0f;
    view.gate = true;
    view.velocity = 0.8f;
    // Partials of 6, 12 and 18 kHz at -20 dB.
    for (int harmonic = 1; harmonic <= 3; ++harmonic) view.magnitudes[(size_t) (harmonic * 1024)] = -20.0f;
    view.peakDb = -20.0f;
    const auto image = render(view);
    snapshot(image, "spectrum_harmonics");

    const auto markerAt = [&](double hz)
    {
        const int x = juce::roundToInt(tavloui::SpectrumView::frequencyToX(hz, w));
        return image.getPixelAt(x, h - 30);
    };
    EXPECT_TRUE(near(markerAt(6000.0), tavloui::col::amberLt, 8)) << "the fundamental, bright";
    EXPECT_TRUE(isAmber(markerAt(12000.0), 170)) << hex(markerAt(12000.0));
    EXPECT_FALSE(isAmber(markerAt(18000.0), 170)) << "3 x 6000 is not below 18000";

    // No markers while the spectrum is quiet.
    view.peakDb = -95.0f;
    EXPECT_FALSE(isAmber(
        render(view).getPixelAt(juce::roundToInt(tavloui::SpectrumView::frequencyToX(12000.0, w)), h - 30),
        170));
}

TEST(SpectrumView, ReadoutsNameTheCutoffAndTheNote)
{
    struct CutoffCase
    {
        float hz;
        const char* text;
    };
    for (const auto& c :
         {CutoffCase{15.0f, "fc 15 Hz"}, CutoffCase{420.4f, "fc 420 Hz"}, CutoffCase{999.4f, "fc 999 Hz"},
          CutoffCase{1000.0f, "fc 1,00 kHz"}, CutoffCase{12346.0f, "fc 12,35 kHz"}})
        EXPECT_EQ(tavloui::SpectrumView::cutoffText(c.hz), c.text) << c.hz;

    EXPECT_EQ(tavloui::SpectrumView::noteDetailText(440.0f, 100.0f / 127.0f),
              juce::String::fromUTF8("440,0 Hz \xc2\xb7 vel 100"));
    EXPECT_EQ(tavloui::SpectrumView::noteDetailText(55.04f, 1.0f),
              juce::String::fromUTF8("55,0 Hz \xc2\xb7 vel 127"));

    struct NoteCase
    {
        int note;
        const char* name;
    };
    for (const auto& c :
         {NoteCase{60, "DO4"}, NoteCase{69, "LA4"}, NoteCase{24, "DO1"}, NoteCase{37, "DO#2"},
          NoteCase{114, "FA#8"}, NoteCase{127, "SOL9"}, NoteCase{0, "DO-1"}, NoteCase{11, "SI-1"}})
        EXPECT_EQ(sorkel::noteNameIt(c.note), c.name) << c.note;
}

TEST(SpectrumView, WithoutASampleRateOnlyTheFrameCurveAndReadoutsAreDrawn)
{
    tavloui::SpectrumView view;
    view.setBounds(0, 0, 600, 300);
    view.passGain = 0.0f;
    view.cutoff = 20.0f;
    std::fill(view.magnitudes.begin(), view.magnitudes.end(), 0.0f); // would fill the plot
    view.noteHz = 110.0f;
    view.peakDb = 0.0f;
    const auto quiet = render(view);
    view.sampleRate = sampleRate;
    const auto drawn = render(view);
    // Mid-plot, away from grid lines and labels.
    EXPECT_LT(quiet.getPixelAt(300, 150).getRed(), 0x20) << hex(quiet.getPixelAt(300, 150));
    EXPECT_GT(drawn.getPixelAt(300, 150).getRed(), quiet.getPixelAt(300, 150).getRed());
}
