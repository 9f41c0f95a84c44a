#pragma once

#include "dsp/AudioDevEffect.h"

#include <utility>
#include <vector>

// The tests' one way into the engine's private state: reads of its memories
// and settings, and the few writes that put it where no control reaches (a
// quantiser level no mode uses, diffusion LFOs out of step, a kick cut short).
namespace AudioDev
{
struct TestAccess
{
    static QVFReverb& channel (AudioDevEffect& fx, int side) { return side == 0 ? fx.left : fx.right; }
    static const QVFReverb& channel (const AudioDevEffect& fx, int side) { return side == 0 ? fx.left : fx.right; }
    static bool kickHeld (const AudioDevEffect& fx) { return fx.kickHeld; }

    // A comb line's LFO phase at the frame the output has reached: a window
    // under way has moved the LFO itself to its end.
    static double combLfoPhaseAtOutput (const AudioDevEffect& fx, int side, int k)
    {
        if (fx.aheadLength == 0)
            return channel (fx, side).combDetune[k].lfo().getPhase();
        auto lfo = fx.aheadLfos[3 * side + k];
        lfo.skip (fx.aheadUsed);
        return lfo.getPhase();
    }
    // Frames the output has taken of a window (0: none under way).
    static int aheadUsed (const AudioDevEffect& fx) { return fx.aheadLength == 0 ? 0 : fx.aheadUsed; }
    // Which engine of a session this one acts as: where its first window ends.
    static void setAheadTurn (AudioDevEffect& fx, unsigned turn) { fx.aheadTurn = turn; }

    static const CombDamp<100>& comb (const QVFReverb& c, int k) { return c.combs[k]; }
    static const Delay::ModulatedDelay& combDetune (const QVFReverb& c, int k) { return c.combDetune[k]; }
    static const ReverbAlgo::AllPassDampDetuned<10>& allPass (const QVFReverb& c, int i) { return c.allPasses[i]; }
    static const QVFReverb::BiquadRBJ& lowShelf (const QVFReverb& c) { return c.lowShelf; }
    static const QVFReverb::BiquadRBJ& highShelf (const QVFReverb& c) { return c.highShelf; }
    static const Delay::Delay<1000>& preDelay (const QVFReverb& c) { return c.preDelay; }
    static const QVFReverb::Smoother& mixSmoother (const QVFReverb& c) { return c.mixSmoother; }
    static double mixTarget (const QVFReverb& c) { return c.mixTarget; }
    static double preDelayTarget (const QVFReverb& c) { return c.preDelayTarget; }
    static double rateRatio (const QVFReverb& c) { return c.rateRatio; }
    static double dirtTargetRate (const QVFReverb& c) { return c.dirtTargetRate; }
    static double lineLevels (const QVFReverb& c) { return c.lineLevels; }
    static double mixLevels (const QVFReverb& c) { return c.mixLevels; }
    static double holdCounter (const QVFReverb& c) { return c.holdCounter; }
    static double heldSample (const QVFReverb& c) { return c.heldSample; }
    static bool burstActive (const QVFReverb& c) { return c.burstActive; }
    static int burstCounter (const QVFReverb& c) { return c.burstCounter; }

    static double reduceRate (QVFReverb& c, double w) { return c.reduceRate (w); }

    // The pre-delay on its own, as a block runs it (no kick, no filters): a
    // block at a time once its glide is over, else frame by frame.
    static Delay::Delay<1000>& preDelay (QVFReverb& c) { return c.preDelay; }
    static void holdPreDelay (QVFReverb& c, double ms)
    {
        c.setPreDelay (ms);
        c.preDelaySmoother.current = c.preDelaySmoother.previous = ms;
        c.preDelay.setDelayMs (ms);
    }
    static void preDelayBlock (QVFReverb& c, const double* x, double* y, int n)
    {
        QVFReverb::Input in (c);
        if (in.settle())
            in.delayBlock (x, y, n);
        else
            for (int i = 0; i < n; ++i)
                y[i] = in.delayStep (x[i]);
        in.store (c);
    }

    // The kick noise added to n frames of both channels, as a block adds it.
    static void addBursts (AudioDevEffect& fx, double* l, double* r, int n)
    {
        std::vector<double> scratch (2 * (std::size_t) n);
        QVFReverb::addBurstsPair (fx.left, l, fx.right, r, n, scratch.data());
    }

    static void setLineLevels (QVFReverb& c, double levels) { c.lineLevels = levels; }
    static void setRateRatio (QVFReverb& c, double ratio) { c.rateRatio = ratio; }
    static void setBurst (QVFReverb& c, bool active, int counter) { c.burstActive = active, c.burstCounter = counter; }
    // The building blocks' memories and the settings they hold.
    template <class State>
    static double* buffer (Delay::LineWith<State>& l) { return l.ring.buffer; }
    template <int MaxMs>
    static void setFeedback (ReverbAlgo::Comb<MaxMs>& c, double feedback) { c.ring.feedback = feedback; }
    template <int MaxMs>
    static void setDecayMsOnly (ReverbAlgo::Comb<MaxMs>& c, double ms) { c.decayMs = ms; }
    static void setLfo (Delay::SineLfo& l, double phase, double increment)
    {
        l.phase = phase, l.increment = increment;
        l.forgetRun();
    }
    static double previous (const QVFReverb::Smoother& s) { return s.previous; }
    static void setCurrent (QVFReverb::Smoother& s, double v) { s.current = v; }
    static int rowCounter (const Noise::White& w) { return w.rowCounter; }
    static double rowValue (const Noise::White& w, int i) { return w.rowValues[i]; }

    // A block's state in the kernels' shape.
    template <class Block>
    static auto& lane (Block& b)
    {
        return b.lane();
    }

    static void shiftDiffusionPhase (QVFReverb& c, int i, double by)
    {
        auto& lfo = c.allPasses[i].detune().lfo();
        lfo.phase += by;
    }
};
} // namespace AudioDev

using TA = AudioDev::TestAccess;

// Every instruction set this CPU has, with its kernels: each test runs them all.
inline std::vector<std::pair<AudioDev::Simd::Isa, AudioDev::Simd::Kernels>> everyKernelSet()
{
    using AudioDev::Simd::Isa;
    std::vector<std::pair<Isa, AudioDev::Simd::Kernels>> sets;
    for (Isa isa : AudioDev::Simd::everyIsa)
        if (AudioDev::Simd::cpuHas (isa))
            sets.emplace_back (isa, AudioDev::Simd::kernelsFor (isa));
    return sets;
}

// One control moved, the others as they were: what a host's single parameter
// change does.
inline void setControl (AudioDevEffect& fx, murkcoil::parameters::Index control, double v)
{
    auto s = fx.getSettings();
    s[control] = v;
    fx.apply (s);
}

inline void setDecayTime (AudioDevEffect& fx, double v) { setControl (fx, murkcoil::parameters::time, v); }
inline void setTone (AudioDevEffect& fx, double v) { setControl (fx, murkcoil::parameters::tone, v); }
inline void setMix (AudioDevEffect& fx, double v) { setControl (fx, murkcoil::parameters::mix, v); }
inline void setKick (AudioDevEffect& fx, double v) { setControl (fx, murkcoil::parameters::kick, v); }
inline void setPreDelay (AudioDevEffect& fx, double v) { setControl (fx, murkcoil::parameters::predelay, v); }
inline void setDirtMode (AudioDevEffect& fx, double v) { setControl (fx, murkcoil::parameters::dirt, v); }
