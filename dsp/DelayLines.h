#pragma once

#include "dsp/Filters.h"
#include "dsp/SineLfo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

class QVFReverb;

namespace AudioDev
{
struct TestAccess;
namespace ReverbAlgo
{
template <int MaxMs>
class AllPassDampDetuned;
}
}

namespace AudioDev::Delay
{
// A ring sized for any delay the line may be set to (see LineWith::ringFor()).
inline constexpr int anyDelay = -1;

// A line's positions and tap as locals, for block loops: there no store to
// the buffer can alias them, so they stay in registers.
struct Tap
{
    double* buffer;
    int size;
    int write;
    int read;
    int whole;
    double fraction;
    double oneMinusFraction;

    void move (double delayMs, double sampleRate)
    {
        double d = delayMs * 0.001 * sampleRate;
        // A delay longer than the buffer only happens at rates too low for
        // it (or one ulp over a full buffer): read the oldest sample instead.
        if (! (d >= 0.0))
            d = 0.0;
        else if (d > (double) size)
            d = (double) size;
        whole = (int) d;
        read = write - whole;
        if (read < 0)
            read += size;
        fraction = d - whole;
        oneMinusFraction = 1.0 - fraction;
    }

    // Reads before the current sample is written: a zero whole delay takes x itself.
    double get (double x) const
    {
        const int prev = (read > 0 ? read : size) - 1;
        const double cur = whole == 0 ? x : buffer[(std::size_t) read];
        return fraction * buffer[(std::size_t) prev] + oneMinusFraction * cur;
    }

    void advance()
    {
        if (++read >= size)
            read = 0;
        if (++write >= size)
            write = 0;
    }
};

// Circular sample memory with a linearly interpolated tap: the part every
// delay line shares. Its state is kept in the shape the kernels take (State,
// a Simd::RingTap or one that extends it), so they run on it in place. The
// buffer is allocated in allocate() and nowhere else.
template <class State>
class LineWith
{
public:
    LineWith() = default;
    LineWith (const LineWith&) = delete;
    LineWith& operator= (const LineWith&) = delete;

    void setDelayMs (double ms)
    {
        ring.delayMs = ms;
        moveTap();
    }

    // Zeroes the memory in place; used to recover from non-finite signal.
    void clear()
    {
        if (ring.buffer != nullptr)
            std::fill (ring.buffer, ring.buffer + ring.size, 0.0);
    }

    // 0 when every value held is below limit, else the first magnitude that
    // is not (a NaN included): stops early, as a tail rarely passes at once.
    double findNotBelow (double limit) const
    {
        for (int i = 0; i < ring.size; ++i)
        {
            const double a = std::fabs (ring.buffer[(std::size_t) i]);
            if (! (a < limit))
                return a != a ? INFINITY : a;
        }
        return 0.0;
    }

    // Where n calls of advance() would leave both positions (the memory is
    // not touched: a silent line holds zeros wherever it is read).
    void skip (int n)
    {
        const int size = ring.size;
        if (size <= 0 || n <= 0)
            return;
        // A block is shorter than the line: one comparison, not two divisions.
        const int step = n < size ? n : n % size;
        ring.read = ring.read + step >= size ? ring.read + step - size : ring.read + step;
        ring.write = ring.write + step >= size ? ring.write + step - size : ring.write + step;
    }

    // skip() of any number of frames: a whole sleep's, at once.
    void skipFrames (long long n)
    {
        if (ring.size > 0 && n > 0)
            skip ((int) (n % ring.size));
    }

    int getBufferSize() const { return ring.size; }
    const double* getBuffer() const { return ring.buffer; }
    int getWriteIndex() const { return ring.write; }
    int getReadIndex() const { return ring.read; }
    double getSampleRate() const { return ring.sampleRate; }
    double getDelayMs() const { return ring.delayMs; }
    double getFraction() const { return ring.fraction; }

    Tap tap() const
    {
        return { ring.buffer, ring.size, ring.write, ring.read, ring.whole, ring.fraction, ring.oneMinusFraction };
    }

    void setTap (const Tap& t)
    {
        ring.write = t.write;
        ring.read = t.read;
        ring.whole = t.whole;
        ring.fraction = t.fraction;
        ring.oneMinusFraction = t.oneMinusFraction;
    }

    // A tap a block loop moved, with the delay it was last moved to.
    void setTap (const Tap& t, double ms)
    {
        setTap (t);
        ring.delayMs = ms;
    }

protected:
    friend struct AudioDev::TestAccess;

    State ring;
    std::unique_ptr<double[]> memory;

    // A ring of full frames serves any delay; one for a delay (or depth) of
    // ms that stays as it is from init() on needs only what that reaches
    // back, the frames a caller writes before reading its taps (ahead), and
    // the interpolation's neighbour: longer, it would hold values nothing
    // reads again, which only push others out of the cache. ahead anyDelay:
    // full.
    static int ringFor (double ms, double sr, int ahead, int full)
    {
        if (ahead == anyDelay)
            return full;
        const double frames = ms * 0.001 * sr + ahead + 8.0;
        return frames >= 0.0 && frames < (double) full ? (int) frames : full;
    }

    // Keeps the old memory when the size is unchanged; either way it is zeroed.
    void allocate (int size)
    {
        size = std::max (size, 1);
        if (memory == nullptr || size != ring.size)
        {
            ring.buffer = nullptr;
            memory.reset();
            // Not value-initialised: clear() below zeroes it, once.
            memory.reset (new double[(size_t) size]);
            ring.buffer = memory.get();
            ring.size = size;
        }
        clear();
        ring.write = 0;
        ring.read = 0;
    }

    void moveTap()
    {
        Tap t = tap();
        t.move (ring.delayMs, ring.sampleRate);
        setTap (t);
    }

    void advance()
    {
        Tap t = tap();
        t.advance();
        setTap (t);
    }

    template <int MaxMs>
    static int bufferSizeFor (double sr)
    {
        return (int) (sr * (MaxMs / 1000.0));
    }
};

using Line = LineWith<Simd::RingTap>;

template <int MaxMs>
class Delay final : public Line
{
public:
    void init (double sr)
    {
        ring.sampleRate = sr;
        allocate (bufferSizeFor<MaxMs> (sr));
        setDelayMs (ring.delayMs);
    }

    // n frames of the pre-delay's step on a silent line whose delay was set
    // to lastDelayMs before the last of them: only the positions move.
    void skipSilence (int n, double lastDelayMs)
    {
        if (n <= 0)
            return;
        // A delay already set to where the last frame sets it: the tap
        // moves with the positions.
        if (lastDelayMs == ring.delayMs)
        {
            skip (n);
            return;
        }
        skip (n - 1);
        setDelayMs (lastDelayMs);
        advance();
    }
};

// Delay swinging between 0 and depthMs along a sine; no feedback.
class ModulatedDelay : public LineWith<Simd::DetuneLine>
{
public:
    // ahead: see ringFor(); the depth is the reach.
    void init (double sr, int ahead = anyDelay)
    {
        wake();
        ring.sampleRate = sr;
        allocate (ringFor (ring.depthMs, sr, ahead, (int) (0.1 * sr)));
        setDelayMs (ring.delayMs);
        sine.setSampleRate (sr);
    }

    void setLfoFrequency (double f) { sine.setFrequency (f); }
    void setDepthMs (double ms) { ring.depthMs = ms; }
    double getDepthMs() const { return ring.depthMs; }

    SineLfo& lfo() { return sine; }
    const SineLfo& lfo() const { return sine; }

    // The LFO's part of n frames on a silent line; the positions are the
    // caller's to move (skipFrames()), as they are for every line of a
    // sleeping channel. The tap the last frame sets is only worked out by
    // wake(), which must come before the line is read again: a sleeping
    // engine skips block after block, and only the last one's tap counts.
    // lfoMoved: the LFO has already taken the first n - 1 steps.
    void skipSilence (int n, bool lfoMoved = false)
    {
        if (n <= 0)
            return;
        if (! lfoMoved)
            sine.skip (n - 1);
        lastPhase = sine.getPhase();
        sine.step();
        tapPending = true;
    }

    // skipSilence() for a line whose sines come from an LFO outside it,
    // which stood at phase on the last silent frame.
    void skipSilenceAt (double phase)
    {
        lastPhase = phase;
        tapPending = true;
    }

    // The tap where the last skipped frame set it (moved from its write
    // position, as every frame's tap is), once the positions have moved.
    void wake()
    {
        if (! tapPending)
            return;
        tapPending = false;
        ring.delayMs = (lfoSine (lastPhase) + 1.0) * 0.5 * ring.depthMs;
        moveTap();
    }

    // step() on io[i] for i < n with the LFO's sines supplied (LFOs known to
    // share their phase share one run of them); the LFO does not move: the
    // caller steps it n times (SineLfo::fill or skip).
    void processBlock (double* io, const double* sines, int n)
    {
        Tap t = tap();
        const double depth = ring.depthMs, sr = ring.sampleRate;
        double ms = ring.delayMs;
        for (int i = 0; i < n; ++i)
            io[i] = step (t, io[i], sines[i], depth, sr, ms);
        setTap (t, ms);
    }

    // Whether n frames of taps, written before they are read, never reach a
    // value the block itself overwrites: the depth stays far inside the line.
    bool reachesWithin (int n) const
    {
        return ring.depthMs * 0.001 * ring.sampleRate + n + 2.0 < (double) ring.size;
    }

    // One frame on a tap and settings held in locals.
    static double step (Tap& t, double x, double sine, double depth, double sr, double& ms)
    {
        ms = (sine + 1.0) * 0.5 * depth;
        t.move (ms, sr);
        const double y = t.get (x);
        t.buffer[(std::size_t) t.write] = x;
        t.advance();
        return y;
    }

private:
    friend class ::QVFReverb;
    friend struct AudioDev::TestAccess;
    template <int MaxMs>
    friend class ReverbAlgo::AllPassDampDetuned;

    SineLfo sine;
    double lastPhase = 0.0;
    bool tapPending = false;

    // The line's state as the kernels run it, in place.
    Simd::DetuneLine& lane() { return ring; }
};
} // namespace AudioDev::Delay

namespace AudioDev::ReverbAlgo
{
template <int MaxMs>
class Comb : public Delay::LineWith<Simd::CombLane>
{
public:
    // The loop falls by 60 dB in decayMs: the feedback follows the delay and
    // the decay whichever is set (decay 0 gives 0.001^inf = 0).
    void setDecayMs (double ms)
    {
        decayMs = ms;
        ring.feedback = std::pow (0.001, ring.delayMs / decayMs);
    }

    void setLoopDelayMs (double ms)
    {
        setDelayMs (ms);
        ring.feedback = std::pow (0.001, ring.delayMs / decayMs);
    }

    double getDecayMs() const { return decayMs; }
    double getFeedback() const { return ring.feedback; }

    // ahead: see ringFor().
    void init (double sr, int ahead = Delay::anyDelay)
    {
        ring.sampleRate = sr;
        allocate (this->ringFor (ring.delayMs, sr, ahead, bufferSizeFor<MaxMs> (sr)));
        setDelayMs (ring.delayMs);
    }

protected:
    friend struct AudioDev::TestAccess;

    double decayMs = 0.0;
};

template <int MaxMs>
class AllPass : public Delay::LineWith<Simd::AllPassLane>
{
public:
    void setGain (double g) { ring.gain = g; }
    double getGain() const { return ring.gain; }

    // ahead: see ringFor().
    void init (double sr, int ahead = Delay::anyDelay)
    {
        ring.sampleRate = sr;
        allocate (this->ringFor (ring.delayMs, sr, ahead, bufferSizeFor<MaxMs> (sr)));
        setDelayMs (ring.delayMs);
    }
};

template <int MaxMs>
class AllPassDampDetuned final : public AllPass<MaxMs>
{
public:
    AllPassDampDetuned() { this->ring.detune = &detuneLine.lane(); }

    FilterIIR::FirstOrderSlot<FilterIIR::FirstOrderLowPass> lowPass() { return { damping, this->ring.lp }; }
    const FilterIIR::FirstOrderTaps& lowPass() const { return this->ring.lp; }
    Delay::ModulatedDelay& detune() { return detuneLine; }
    const Delay::ModulatedDelay& detune() const { return detuneLine; }

    // ahead: what the detune line takes ahead of its taps (see
    // LineWith::ringFor()); the all-pass itself is run no further ahead
    // than its delay.
    void init (double sr, int ahead = Delay::anyDelay)
    {
        lowPass().init (sr);
        detuneLine.init (sr, ahead);
        AllPass<MaxMs>::init (sr, ahead == Delay::anyDelay ? Delay::anyDelay : 0);
    }

    // n frames in place, the feedback through the low-pass and the detune
    // line, whose sines are supplied: its LFO does not move, the caller steps
    // it n times.
    void processBlock (double* io, const double* sines, int n)
    {
        auto t = this->tap();
        auto d = detuneLine.tap();
        auto lp = this->ring.lp;
        const double g = this->ring.gain, depth = detuneLine.getDepthMs(), sr = detuneLine.getSampleRate();
        double ms = detuneLine.getDelayMs();
        for (int i = 0; i < n; ++i)
        {
            const double x = io[i];
            const double v = t.get (x) - g * x;
            const double fb = Delay::ModulatedDelay::step (d, FilterIIR::step (lp, v), sines[i], depth, sr, ms);
            t.buffer[(std::size_t) t.write] = fb * g + x;
            t.advance();
            io[i] = v;
        }
        detuneLine.setTap (d, ms);
        this->ring.lp = lp;
        this->setTap (t);
    }

    bool sharesLfoWith (const AllPassDampDetuned& other) const
    {
        return detuneLine.lfo().getPhase() == other.detuneLine.lfo().getPhase()
               && detuneLine.lfo().getIncrement() == other.detuneLine.lfo().getIncrement();
    }

    void clear()
    {
        AllPass<MaxMs>::clear();
        FilterIIR::clearHistory (this->ring.lp);
        detuneLine.clear();
    }

private:
    friend class ::QVFReverb;
    friend struct AudioDev::TestAccess;

    // Works out the damping's coefficients; its values live in the lane.
    FilterIIR::FirstOrderLowPass damping;

    // The all-pass and its damping and detune line as the kernels run them, in place.
    Simd::AllPassLane& lane() { return this->ring; }
    Delay::ModulatedDelay detuneLine;
};
} // namespace AudioDev::ReverbAlgo

// The channel's comb: high-pass and low-pass damping in the feedback path.
template <int MaxMs>
class CombDamp final : public AudioDev::ReverbAlgo::Comb<MaxMs>
{
public:
    using HighPass = AudioDev::FilterIIR::FirstOrderHighPass;
    using LowPass = AudioDev::FilterIIR::FirstOrderLowPass;

    AudioDev::FilterIIR::FirstOrderSlot<HighPass> highPass() { return { hpf, this->ring.hp }; }
    AudioDev::FilterIIR::FirstOrderSlot<LowPass> lowPass() { return { lpf, this->ring.lp }; }
    const AudioDev::FilterIIR::FirstOrderTaps& highPass() const { return this->ring.hp; }
    const AudioDev::FilterIIR::FirstOrderTaps& lowPass() const { return this->ring.lp; }

    void init (double sr, int ahead = AudioDev::Delay::anyDelay)
    {
        highPass().init (sr);
        lowPass().init (sr);
        AudioDev::ReverbAlgo::Comb<MaxMs>::init (sr, ahead);
    }

    // n frames in place, the feedback through the high-pass and the
    // low-pass, the state in locals.
    void processBlock (double* io, int n)
    {
        auto t = this->tap();
        auto hp = this->ring.hp;
        auto lp = this->ring.lp;
        const double g = this->ring.feedback;
        for (int i = 0; i < n; ++i)
        {
            const double x = io[i];
            const double y = t.get (x);
            const double fb = AudioDev::flushTiny (AudioDev::FilterIIR::step (lp, AudioDev::FilterIIR::step (hp, y)));
            t.buffer[(std::size_t) t.write] = fb * g + x;
            t.advance();
            io[i] = y;
        }
        this->ring.hp = hp;
        this->ring.lp = lp;
        this->setTap (t);
    }

    void clear()
    {
        AudioDev::ReverbAlgo::Comb<MaxMs>::clear();
        AudioDev::FilterIIR::clearHistory (this->ring.hp);
        AudioDev::FilterIIR::clearHistory (this->ring.lp);
    }

private:
    friend class ::QVFReverb;
    friend struct AudioDev::TestAccess;

    // Work out the damping's coefficients; its values live in the lane.
    HighPass hpf;
    LowPass lpf;

    // The comb and its damping as the kernels run them, in place; the detune
    // line after it is the channel's to attach.
    AudioDev::Simd::CombLane& lane() { return this->ring; }
};
