#pragma once
// The "SPETTRO · FILTRO" display: the live spectrum of the instrument's output, the voice
// filter's theoretical response with a cutoff marker and readout, and markers on the harmonics of
// the sounding note, over one logarithmic axis from 20 Hz to 20 kHz.
//
// The view only holds data and paints it. Per timer tick the editor
//   1. copies the processor's display values into sampleRate, cutoff, resonance, passGain,
//      noteHz, velocity, poles and gate;
//   2. calls analyser.update(view, scopeFifo, scopeBuffer.data()), which drains the FIFO and,
//      only when new audio arrived, analyses it into view.magnitudes and view.peakDb;
//   3. repaints the view.

#include <vector>

#include <juce_dsp/juce_dsp.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace tavloui
{

class SpectrumView : public juce::Component
{
public:
    SpectrumView();

    void paint(juce::Graphics& g) override;

    // x of frequency f in a view `width` px wide: 20 Hz at x = 10, 20 kHz at x = width - 10.
    static float frequencyToX(double f, int width);

    // The cutoff readout: "fc 420 Hz" below 1 kHz, else "fc 1,25 kHz".
    static juce::String cutoffText(float cutoffHz);

    // The note detail readout: "110,0 Hz · vel 100" (velocity 0..1 shown as 0..127).
    static juce::String noteDetailText(float noteHz, float velocity);

    std::vector<float> magnitudes; // smoothed level per FFT bin (4096), dB
    double sampleRate = 0.0;       // processor sample rate; no spectrum is drawn while 0
    float cutoff = 400.0f;         // voice filter cutoff, Hz
    float resonance = 0.0f;        // filter feedback k, 0 to just under 4
    float passGain = 1.0f;         // filter output gain
    float noteHz = 0.0f;           // frequency of the current note, Hz
    float velocity = 0.0f;         // velocity of the sounding note, 0..1
    float peakDb = -140.0f;        // highest entry of magnitudes after the last analysis
    int poles = 4;                 // filter slope in poles, 1..4
    bool gate = false;             // a note is sounding
};

// The analysis behind the view: a ring of the last 8192 output samples, a normalised Hann
// window, an 8192-point FFT and falling ballistics. Message thread only; owned by the editor.
class SpectrumAnalyser
{
public:
    static constexpr int fftOrder = 13;
    static constexpr int fftSize = 1 << fftOrder; // 8192
    static constexpr int numBins = fftSize / 2;   // 4096

    SpectrumAnalyser();

    // Moves every sample waiting in `fifo` (whose storage is `buffer`) into the ring. Returns
    // whether any arrived.
    bool drain(juce::AbstractFifo& fifo, const float* buffer);

    // Windows and transforms the last 8192 samples, then moves `magnitudes` (4096 entries, dB)
    // towards the new levels: an instant rise, a fall by 35 % of the gap. Returns the peak.
    float analyse(std::vector<float>& magnitudes);

    // drain(), then, if anything arrived, analyse() into the view's magnitudes and peakDb.
    // Returns whether an analysis ran.
    bool update(SpectrumView& view, juce::AbstractFifo& fifo, const float* buffer);

    // Appends samples to the ring directly (what drain() does with the FIFO's contents).
    void push(const float* samples, int count);

private:
    juce::dsp::FFT fft{fftOrder};
    std::vector<float> ring, work, window;
    int writePos = 0;
};

} // namespace tavloui
