#include "fx/ButterComp2.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "dsp/Lanes.h"
#include "dsp/WideClones.h"
#include "fx/ButterComp2Kernel.h"

namespace aw
{

namespace morbido
{

const DitherFold ditherFold;
const DitherLevels ditherLevels;

} // namespace morbido

double ButterComp2::nextNoise(int& counter) noexcept
{
    return morbido::ditherStep(counter);
}

void ButterComp2::reset() noexcept
{
    left = Channel{};
    right = Channel{};
    flip = false;
}

void ButterComp2::blockGains(double& inputgain, double& remScale, double& inverseOutputgain) noexcept
{
    // The gains follow from the control and the rate alone, and the control rests most of the
    // time: they are worked out again only when either moves.
    if (gainsFor.moved(amount, sampleRate))
    {
        const double a = (double) amount;
        const double overallscale = sampleRate * 2.2675736961451248e-05; // sampleRate / 44100
        const double drive = std::pow(10.0, a * 14.0 / 20.0);            // up to +14 dB of drive
        const double compfactor = a / 135.0 * 0.012;
        const double outputgain = (drive - 1.0) / 1.5 + 1.0; // gives back part of the drive
        keptInputgain = drive;
        keptRemScale = compfactor / overallscale;
        keptInverseOutputgain = 1.0 / outputgain;
    }
    inputgain = keptInputgain;
    remScale = keptRemScale;
    inverseOutputgain = keptInverseOutputgain;
}

SORKEL_WIDE_CLONES void ButterComp2::processDoubleReplacing(double** inputs, double** outputs,
                                                            int sampleFrames) noexcept
{
    const double* inL = inputs[0];
    const double* inR = inputs[1];
    double* outL = outputs[0];
    double* outR = outputs[1];

    morbido::MorbidoRun run(*this);
    run.run(
        sampleFrames,
        [&](int i) noexcept {
            return sorkel::dsp::Pair{inL[i], inR[i]};
        },
        [&](int i, sorkel::dsp::Pair y) noexcept
        {
            outL[i] = y[0];
            outR[i] = y[1];
        });
    run.store(*this);
}

void ButterComp2::process(double* l, double* r, int n) noexcept
{
    double* io[2] = {l, r};
    processDoubleReplacing(io, io, n);
}

} // namespace aw
