#include "engine/MixStage.h"
#include "dsp/WideClones.h"
#include "fx/ButterComp2Kernel.h"

#include "dsp/Constants.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace sorkel
{

namespace
{

// Resonance breakpoints (feedback amount k of the ladder).
constexpr double kBreaks[9] = {0.0, 1.0, 1.5, 2.0, 2.5, 3.0, 3.3, 3.6, 3.9};

// Height of the resonance hump above the passband, dB; rows are 1 to 4 poles.
constexpr double kDepth[4][9] = {
    {0.0, 7.3, 11.0, 14.73, 18.78, 23.67, 27.52, 33.09, 45.8},
    {0.0, 5.46, 8.86, 12.37, 16.22, 20.95, 24.71, 30.19, 42.82},
    {0.0, 3.79, 6.83, 10.06, 13.7, 18.24, 21.9, 27.29, 39.84},
    {0.0, 2.3, 4.89, 7.8, 11.2, 15.54, 19.1, 24.4, 36.86},
};

// Where the hump sits, as a ratio of the cutoff: well below it at low resonance, at it near
// self-oscillation.
constexpr double kRatio[4][9] = {
    {0.5, 0.749, 0.81, 0.857, 0.897, 0.934, 0.955, 0.974, 0.994},
    {0.5, 0.705, 0.786, 0.844, 0.891, 0.932, 0.954, 0.974, 0.994},
    {0.5, 0.662, 0.762, 0.831, 0.885, 0.929, 0.952, 0.974, 0.994},
    {0.5, 0.616, 0.738, 0.819, 0.879, 0.927, 0.951, 0.974, 0.994},
};

// Sharpness of the hump.
constexpr double kQ[4][9] = {
    {0.5, 1.14, 1.74, 2.6, 3.98, 6.7, 10.19, 18.88, 80.0},
    {0.5, 1.14, 1.78, 2.64, 4.02, 6.73, 10.2, 18.88, 80.0},
    {0.5, 0.97, 1.68, 2.58, 3.98, 6.71, 10.19, 18.89, 80.0},
    {0.5, 0.79, 1.46, 2.42, 3.88, 6.64, 10.15, 18.9, 80.0},
};

constexpr double kRumbleHz = 25.0;
constexpr double kButterworthD = 1.414;     // 2Q for Q = 0.707
constexpr double kActiveThreshold = 0.0001; // tame amounts at or below this count as off
constexpr int kRedesignInterval = 8;        // samples between redesigns of the cut
constexpr double kDepthScale = 0.85;        // cut 85 % of the hump at full tame, keep a little bite
constexpr double kMinCutDb = 0.05;          // shallower cuts are inaudible: leave the signal alone
constexpr double kMinCentreHz = 30.0;
constexpr double kMaxQ = 12.0;                // narrower cuts would ring and miss a gliding peak
constexpr double kSlopeDbPerSemitone = -0.08; // level compensation at full strength
constexpr double kCentreNote = 44.0;          // G#2: the note the compensation leaves alone
constexpr double kMaxCompDb = 3.0;
constexpr double kMinus3DbGain = 0.7079457843841379;

} // namespace

void MixStage::bump(double k, int poles, double& depthDb, double& ratio, double& q) noexcept
{
    int b = 7;
    if (k <= 1.0)
        b = 0;
    else if (k <= 1.5)
        b = 1;
    else if (k <= 2.0)
        b = 2;
    else if (k <= 2.5)
        b = 3;
    else if (k <= 3.0)
        b = 4;
    else if (k <= 3.3)
        b = 5;
    else if (k <= 3.6)
        b = 6;

    const double frac = std::clamp((k - kBreaks[b]) / (kBreaks[b + 1] - kBreaks[b]), 0.0, 1.0);
    const int row = std::clamp(poles, 1, 4) - 1;

    depthDb = kDepth[row][b] + (kDepth[row][b + 1] - kDepth[row][b]) * frac;
    ratio = kRatio[row][b] + (kRatio[row][b + 1] - kRatio[row][b]) * frac;
    q = kQ[row][b] + (kQ[row][b + 1] - kQ[row][b]) * frac;
}

void MixStage::prepare(double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    hp25.setHighPass(std::min(kRumbleHz, 0.48 * sampleRate), sampleRate, kButterworthD);
    hp25.clear();
    peak.clear();
    updateCounter = 0;
    tameDepth = 0.0;
    designedCutoffHz = std::numeric_limits<double>::quiet_NaN(); // the rate may have changed
}

void MixStage::setTame(double effectiveT) noexcept
{
    tame = effectiveT;
    if (tame <= kActiveThreshold) tameDepth = 0.0;
}

MixStage::Redesign MixStage::designInputs(double cutoffHz, double k, int poles, double& w0, double& qe,
                                          double& A) noexcept
{
    if (cutoffHz == designedCutoffHz && k == designedK && poles == designedPoles && tame == designedTame)
    {
        tameDepth = designedDepth;
        return Redesign::same;
    }
    designedCutoffHz = cutoffHz;
    // Mostly only the cutoff moves: the hump and the depth follow from the resonance, the slope
    // and the tame amount alone.
    if (!(k == designedK && poles == designedPoles && tame == designedTame))
    {
        designedK = k;
        designedPoles = poles;
        designedTame = tame;
        double depthDb = 0.0;
        bump(k, poles, depthDb, designedRatio, designedQ);
        designedDepth = depthDb * kDepthScale * tame;
    }
    const double d = designedDepth, ratio = designedRatio, q = designedQ;
    tameDepth = d;

    // The state words stay with the identity: the filter picks up where it left off when the
    // cut returns.
    if (!(d > kMinCutDb)) return Redesign::identity;

    double fc = cutoffHz * ratio;
    if (fc < kMinCentreHz) fc = kMinCentreHz;
    if (fc > 0.45 * sampleRate) fc = 0.45 * sampleRate;
    qe = std::min(kMaxQ, q);
    if (!(d == amplitudeForDepth))
    {
        amplitudeForDepth = d;
        amplitude = std::pow(10.0, -d / 40.0);
    }
    A = amplitude;
    w0 = 2.0 * dsp::pi * std::min(0.48 * sampleRate, fc) / sampleRate;
    return Redesign::computed;
}

namespace
{

// The peaking cut's coefficients from the sine and cosine of its centre (radians per sample),
// its Q and its amplitude factor, for one design (T = double) or four side by side (T = Quad,
// each lane the scalar operations).
template <typename T>
inline void cutCoefficients(T s, T c, T q, T A, T& b0, T& b1, T& b2, T& a1, T& a2) noexcept
{
    const T one = dsp::splat<T>(1.0);
    const T alpha = s / (dsp::splat<T>(2.0) * q);
    const T a0 = one + alpha / A;
    b0 = (one + alpha * A) / a0;
    b1 = dsp::splat<T>(-2.0) * c / a0;
    b2 = (one - alpha * A) / a0;
    a1 = dsp::splat<T>(-2.0) * c / a0;
    a2 = (one - alpha / A) / a0;
}

} // namespace

void MixStage::designPeak(double cutoffHz, double k, int poles) noexcept
{
    double w0 = 0.0, qe = 0.0, A = 0.0;
    switch (designInputs(cutoffHz, k, poles, w0, qe, A))
    {
    case Redesign::same:
        break;
    case Redesign::identity:
        peak.setIdentity();
        break;
    case Redesign::computed:
        cutCoefficients(std::sin(w0), std::cos(w0), qe, A, peak.b0, peak.b1, peak.b2, peak.a1, peak.a2);
        break;
    }
}

double MixStage::keyboardGain(double note, double strength, double& lvDb, double& lvGain) noexcept
{
    const double gDb = (note - kCentreNote) * kSlopeDbPerSemitone * strength;
    // The pitch only moves while it glides, so the power of ten is recomputed only when the
    // level in dB changes; the gain is the same number either way.
    if (gDb != lvDb)
    {
        lvDb = gDb;
        lvGain = gDb < -kMaxCompDb ? kMinus3DbGain : std::pow(10.0, std::min(kMaxCompDb, gDb) / 20.0);
    }
    return lvGain;
}

double MixStage::process(double x, double cutoffHz, double k, double note, int poles) noexcept
{
    const double h = hp25.process(x);
    double y = h;
    double strength = 0.35;
    if (tame > kActiveThreshold)
    {
        strength = 0.35 + 0.65 * tame;
        // The counter only needs its phase within the cycle; wrapping keeps it from overflowing
        // in a long session without moving the redesign instants.
        const bool redesign = updateCounter == 0;
        updateCounter = (updateCounter + 1) % kRedesignInterval;
        if (redesign) designPeak(cutoffHz, k, poles);
        y = peak.process(h);
    }
    else
        tameDepth = 0.0;
    return keyboardGain(note, strength, levelDb, levelGain) * y;
}

template <bool tamerActive>
[[gnu::always_inline]] inline void MixStage::prepareChunk(int counter, double strength, double& lvDb,
                                                          double& lvGain, const double* cutoffHz,
                                                          const double* k, const double* note, int poles,
                                                          int n, double* gains, CutDesign* designs) noexcept
{
    static_assert(chunkDesigns * kRedesignInterval == chunkSize, "a chunk holds whole redesign cycles");
    for (int i = 0; i < n; ++i) gains[i] = keyboardGain(note[i], strength, lvDb, lvGain);
    if constexpr (tamerActive)
    {
        // The redesigns in the chunk, in turn, at the samples the cycle gives them, as
        // designPeak makes them one by one, in three passes: what each redesign is (the same
        // cut as before, none, or one to work out, with its inputs); the sines and cosines of
        // the ones to work out; their coefficients, four side by side, which keeps the divider
        // busy instead of waiting for each design's chain of divisions in turn.
        Redesign kind[chunkDesigns];
        alignas(32) double w0[chunkDesigns], q[chunkDesigns], A[chunkDesigns];
        alignas(32) double sine[chunkDesigns], cosine[chunkDesigns];
        int redesigns = 0, computed = 0;
        for (int i = counter == 0 ? 0 : kRedesignInterval - counter; i < n; i += kRedesignInterval)
        {
            kind[redesigns] = designInputs(cutoffHz[i], k[i], poles, w0[computed], q[computed], A[computed]);
            if (kind[redesigns++] == Redesign::computed) ++computed;
        }
        for (int j = 0; j < computed; ++j)
        {
            sine[j] = std::sin(w0[j]);
            cosine[j] = std::cos(w0[j]);
        }
        // Lanes past the last design are filled with a harmless one and never read.
        for (int j = computed; j % 4 != 0; ++j)
        {
            sine[j] = 0.0;
            cosine[j] = q[j] = A[j] = 1.0;
        }
        alignas(32) double b0[chunkDesigns], b1[chunkDesigns], b2[chunkDesigns], a1[chunkDesigns],
            a2[chunkDesigns];
        for (int j = 0; j < computed; j += 4)
        {
            dsp::Quad qb0, qb1, qb2, qa1, qa2;
            cutCoefficients(dsp::loadQuad(sine + j), dsp::loadQuad(cosine + j), dsp::loadQuad(q + j),
                            dsp::loadQuad(A + j), qb0, qb1, qb2, qa1, qa2);
            dsp::storeQuad(b0 + j, qb0);
            dsp::storeQuad(b1 + j, qb1);
            dsp::storeQuad(b2 + j, qb2);
            dsp::storeQuad(a1 + j, qa1);
            dsp::storeQuad(a2 + j, qa2);
        }
        CutDesign cut{peak.b0, peak.b1, peak.b2, peak.a1, peak.a2};
        for (int r = 0, j = 0; r < redesigns; ++r)
        {
            if (kind[r] == Redesign::identity)
                cut = {1.0, 0.0, 0.0, 0.0, 0.0};
            else if (kind[r] == Redesign::computed)
            {
                cut = {b0[j], b1[j], b2[j], a1[j], a2[j]};
                ++j;
            }
            designs[r] = cut;
        }
        peak.b0 = cut.b0;
        peak.b1 = cut.b1;
        peak.b2 = cut.b2;
        peak.a1 = cut.a1;
        peak.a2 = cut.a2;
    }
}

template <bool tamerActive>
[[gnu::always_inline]] inline double MixStage::step(Biquad& rumble, Biquad& cut, int& counter,
                                                    const CutDesign*& design, double gain, double x) noexcept
{
    const double h = rumble.process(x);

    double y = h;
    if constexpr (tamerActive)
    {
        const bool redesign = counter == 0;
        counter = (counter + 1) % kRedesignInterval;
        if (redesign)
        {
            cut.b0 = design->b0;
            cut.b1 = design->b1;
            cut.b2 = design->b2;
            cut.a1 = design->a1;
            cut.a2 = design->a2;
            ++design;
        }
        y = cut.process(h);
    }
    return gain * y;
}

void MixStage::keepRunningState(const Biquad& rumble, const Biquad& cut, int counter, double lvDb,
                                double lvGain) noexcept
{
    hp25 = rumble;
    peak.z1 = cut.z1; // the cut's coefficients are peak's own, redesigned in place
    peak.z2 = cut.z2;
    updateCounter = counter;
    levelDb = lvDb;
    levelGain = lvGain;
}

template <typename PerChunk>
[[gnu::always_inline]] inline void MixStage::inChunks(int n, const double* cutoffHz, const double* k,
                                                      const double* note, int poles,
                                                      PerChunk&& perChunk) noexcept
{
    // Stores to the signal cannot touch local copies, so the filters' recurrences stay in
    // registers instead of going through memory on every sample.
    Biquad rumble = hp25, cut = peak;
    int counter = updateCounter;
    double lvDb = levelDb, lvGain = levelGain;
    double gains[chunkSize];
    CutDesign designs[chunkDesigns];
    const auto chunks = [&](auto tamerActive, double strength) noexcept __attribute__((always_inline))
    {
        constexpr bool active = decltype(tamerActive)::value;
        for (int from = 0; from < n; from += chunkSize)
        {
            const int m = std::min(chunkSize, n - from);
            prepareChunk<active>(counter, strength, lvDb, lvGain, cutoffHz + from, k + from, note + from,
                                 poles, m, gains, designs);
            const CutDesign* design = designs;
            perChunk(
                from, m, [&](int i, double x) noexcept __attribute__((always_inline)) {
                    return step<active>(rumble, cut, counter, design, gains[i], x);
                });
        }
    };
    if (tame > kActiveThreshold)
        chunks(std::true_type{}, 0.35 + 0.65 * tame);
    else
    {
        if (n > 0) tameDepth = 0.0;
        chunks(std::false_type{}, 0.35);
    }
    keepRunningState(rumble, cut, counter, lvDb, lvGain);
}

SORKEL_WIDE_CLONES void MixStage::process(double* io, const double* cutoffHz, const double* k,
                                          const double* note, int poles, int n) noexcept
{
    inChunks(
        n, cutoffHz, k, note,
        poles, [io](int from, int m, auto sample) noexcept __attribute__((always_inline)) {
            double* chunk = io + from;
            for (int i = 0; i < m; ++i) chunk[i] = sample(i, chunk[i]);
        });
}

SORKEL_WIDE_CLONES void MixStage::processThenMorbido(double* io, double* right, const double* cutoffHz,
                                                     const double* k, const double* note, int poles, int n,
                                                     aw::ButterComp2& comp) noexcept
{
    // The two stages' chains of dependent steps (the filters' here, the riders' there) are
    // independent of each other apart from the sample handed on, so in one loop the processor
    // runs them side by side: the mix stage's steps fill the time the compressor's longer chain
    // leaves free.
    aw::morbido::MorbidoRun run(comp);
    inChunks(
        n, cutoffHz, k, note,
        poles, [&](int from, int m, auto sample) noexcept __attribute__((always_inline)) {
            double* left = io + from;
            double* rightChunk = right + from;
            run.run(
                m,
                [&](int i) noexcept __attribute__((always_inline)) {
                    const double x = sample(i, left[i]);
                    return dsp::Pair{x, x};
                },
                [&](int i, dsp::Pair y) noexcept __attribute__((always_inline)) {
                    left[i] = y[0];
                    rightChunk[i] = y[1];
                });
        });
    run.store(comp);
}

} // namespace sorkel
