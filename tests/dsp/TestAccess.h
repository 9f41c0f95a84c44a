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
    // One side of an engine's tank (0 left, 1 right).
    struct Side
    {
        QVFReverb& tank;
        int side;
        QVFReverb::Side& state() const { return tank.sides[side]; }
    };
    struct ConstSide
    {
        const QVFReverb& tank;
        int side;
        ConstSide (const QVFReverb& t, int s) : tank (t), side (s) {}
        ConstSide (const Side& s) : tank (s.tank), side (s.side) {}
        const QVFReverb::Side& state() const { return tank.sides[side]; }
    };

    static QVFReverb& tank (AudioDevEffect& fx) { return fx.tank; }
    static Side channel (AudioDevEffect& fx, int side) { return { fx.tank, side }; }
    static ConstSide channel (const AudioDevEffect& fx, int side) { return { fx.tank, side }; }
    static bool kickHeld (const AudioDevEffect& fx) { return fx.kickHeld; }

    // A comb line's LFO phase at the frame the output has reached: a window
    // under way has moved the LFO itself to its end.
    static double combLfoPhaseAtOutput (const AudioDevEffect& fx, int side, int k)
    {
        const int lane = QVFReverb::combLane (side, k);
        if (fx.aheadLength == 0)
            return fx.tank.combDetune[lane].lfo().getPhase();
        auto lfo = fx.aheadLfos[lane];
        lfo.skip (fx.aheadUsed);
        return lfo.getPhase();
    }
    // Frames the output has taken of a window (0: none under way).
    static int aheadUsed (const AudioDevEffect& fx) { return fx.aheadLength == 0 ? 0 : fx.aheadUsed; }
    // The longest window the lines allow at the engine's rate.
    static int windowLimit (const AudioDevEffect& fx) { return fx.windowLimit; }
    // Which engine of a session this one acts as: where its first window ends.
    static void setAheadTurn (AudioDevEffect& fx, unsigned turn) { fx.aheadTurn = turn; }

    static const CombDamp<100>& comb (ConstSide c, int k) { return c.tank.combs[QVFReverb::combLane (c.side, k)]; }
    static const Delay::ModulatedDelay& combDetune (ConstSide c, int k)
    {
        return c.tank.combDetune[QVFReverb::combLane (c.side, k)];
    }
    static const ReverbAlgo::AllPassDampDetuned<10>& allPass (ConstSide c, int i)
    {
        return c.tank.allPasses[QVFReverb::allPassLane (c.side, i)];
    }
    // Moves the one LFO of every diffusion all-pass (no control does).
    static void shiftDiffusionPhase (AudioDevEffect& fx, double by)
    {
        auto& lfo = fx.tank.diffusionLfo;
        lfo.phase += by;
        lfo.forgetRun();
    }
    static const QVFReverb::BiquadRBJ& lowShelf (ConstSide c) { return c.tank.lowShelf[c.side]; }
    static const QVFReverb::BiquadRBJ& highShelf (ConstSide c) { return c.tank.highShelf[c.side]; }
    static const Delay::Delay<1000>& preDelay (ConstSide c) { return c.state().preDelay; }
    static const QVFReverb::Smoother& mixSmoother (ConstSide c) { return c.state().mixSmoother; }
    static double mixTarget (ConstSide c) { return c.state().mixTarget; }
    static double preDelayTarget (ConstSide c) { return c.state().preDelayTarget; }
    static double rateRatio (ConstSide c) { return c.state().rateRatio; }
    static double dirtTargetRate (ConstSide c) { return c.state().dirtTargetRate; }
    static double lineLevels (ConstSide c) { return c.state().lineLevels; }
    static double mixLevels (ConstSide c) { return c.state().mixLevels; }
    static double holdCounter (ConstSide c) { return c.state().holdCounter; }
    static double heldSample (ConstSide c) { return c.state().heldSample; }
    static bool burstActive (ConstSide c) { return c.state().burstActive; }
    static int burstCounter (ConstSide c) { return c.state().burstCounter; }
    static int burstLength (ConstSide c) { return c.state().burstLength; }

    static double reduceRate (Side c, double w) { return c.state().reduceRate (w); }

    // The pre-delay on its own, as a block runs it (no kick, no filters): a
    // block at a time once its glide is over, else frame by frame.
    static Delay::Delay<1000>& preDelay (Side c) { return c.state().preDelay; }
    static void holdPreDelay (Side c, double ms)
    {
        c.tank.stagesAtRest = false;
        auto& s = c.state();
        s.preDelayTarget = ms;
        s.preDelaySmoother.current = s.preDelaySmoother.previous = ms;
        s.preDelay.setDelayMs (ms);
    }
    static void preDelayBlock (Side c, const double* x, double* y, int n)
    {
        QVFReverb::Input in (c.state(), c.tank.kernels);
        if (in.settle())
            in.delayBlock (x, y, n);
        else
            for (int i = 0; i < n; ++i)
                y[i] = in.delayStep (x[i]);
        in.store (c.state());
    }

    // The kick noise added to n frames of both channels, as a block adds it.
    static void addBursts (AudioDevEffect& fx, double* l, double* r, int n)
    {
        std::vector<double> scratch (2 * (std::size_t) n);
        fx.tank.addBursts (l, r, n, scratch.data());
    }

    static void setLineLevels (Side c, double levels) { c.state().lineLevels = levels; }
    static void setRateRatio (Side c, double ratio) { c.state().rateRatio = ratio; }
    static void setBurst (Side c, bool active, int counter)
    {
        c.state().burstActive = active, c.state().burstCounter = counter;
    }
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
