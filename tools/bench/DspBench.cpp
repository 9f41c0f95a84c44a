// Speed of the stereo reverb alone (no host, no parameter plumbing): ns per
// stereo frame and x real time on one core, default settings. Times are the
// thread's CPU time, so a busy shared machine skews them less than wall time.
#include "dsp/AudioDevEffect.h"
// The tests' naive model of a channel: a straightforward build to compare with.
#include "../../tests/dsp/ReferenceChannel.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
// A few seconds of a decaying noise burst every half second: keeps the tail
// (and every stage) busy without denormals.
std::vector<double> makeInput (int frames, double sampleRate)
{
    std::vector<double> in ((size_t) frames * 2);
    std::uint32_t state = 12345u;
    const int period = (int) (sampleRate / 2);
    for (int i = 0; i < frames; ++i)
    {
        state = state * 1664525u + 1013904223u;
        const double env = 1.0 - (double) (i % period) / period;
        const double v = ((double) (state >> 8) / 8388608.0 - 1.0) * 0.5 * env * env;
        in[(size_t) i * 2] = v;
        in[(size_t) i * 2 + 1] = -v;
    }
    return in;
}

double cpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + (double) ts.tv_nsec * 1e-9;
}

// Through the Effect interface, one frame per call: the block engine on blocks of one.
double runOnce (Effect& e, std::vector<double>& buf, int frames)
{
    const double start = cpuSeconds();
    for (int i = 0; i < frames; ++i)
        e.process (buf[(size_t) i * 2], buf[(size_t) i * 2 + 1], 2);
    return cpuSeconds() - start;
}

// Through processBlock() in host-sized blocks, as the plug-in calls it.
double runBlocks (AudioDevEffect& e, std::vector<double>& buf, int frames)
{
    constexpr int block = 512;
    std::vector<double> l ((size_t) frames), r ((size_t) frames);
    for (int i = 0; i < frames; ++i)
    {
        l[(size_t) i] = buf[(size_t) i * 2];
        r[(size_t) i] = buf[(size_t) i * 2 + 1];
    }
    const double start = cpuSeconds();
    for (int i = 0; i < frames; i += block)
    {
        const int n = frames - i < block ? frames - i : block;
        e.processBlock (l.data() + i, r.data() + i, n);
    }
    const double t = cpuSeconds() - start;
    for (int i = 0; i < frames; ++i)
    {
        buf[(size_t) i * 2] = l[(size_t) i];
        buf[(size_t) i * 2 + 1] = r[(size_t) i];
    }
    return t;
}

void setUp (AudioDevEffect& fx, double rate)
{
    fx.seedNoise (1);
    fx.init (rate);
    fx.apply (AudioDevEffect::Settings {}); // the table's defaults
}
} // namespace

double runNaive (double rate, std::vector<double>& buf, int frames)
{
    AudioDev::Noise::Random rng (1);
    ref::Channel l (true), r (false);
    for (auto* c : { &l, &r })
    {
        c->rng = &rng;
        c->init (rate);
        c->setDecay (2500.0);
        c->setTone (0.0);
        c->mixTarget = 0.5;
        c->setDirt (0.0);
    }
    const double start = cpuSeconds();
    for (int i = 0; i < frames; ++i)
    {
        buf[(size_t) i * 2] = l.process (buf[(size_t) i * 2]);
        buf[(size_t) i * 2 + 1] = r.process (buf[(size_t) i * 2 + 1]);
    }
    return cpuSeconds() - start;
}

int main (int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof (argv[1]) : 10.0;
    const int repeats = argc > 2 ? std::atoi (argv[2]) : 3;
    std::printf ("%-8s %12s %14s %18s\n", "rate", "ns/frame", "x real time", "vs naive model");

    double checksum = 0.0;
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const int frames = (int) (rate * seconds);
        const auto input = makeInput (frames, rate);

        double best = 1e30, bestNaive = 1e30, bestBlock = 1e30;
        for (int r = 0; r < repeats; ++r)
        {
            auto naiveBuf = input;
            const double tn = runNaive (rate, naiveBuf, frames);
            bestNaive = tn < bestNaive ? tn : bestNaive;
            checksum += naiveBuf[(size_t) frames];

            AudioDevEffect fx;
            setUp (fx, rate);
            auto buf = input;
            const double t = runOnce (fx, buf, frames);
            best = t < best ? t : best;
            checksum += buf[(size_t) frames];

            AudioDevEffect fxBlock;
            setUp (fxBlock, rate);
            auto blockBuf = input;
            const double tb = runBlocks (fxBlock, blockBuf, frames);
            bestBlock = tb < bestBlock ? tb : bestBlock;
            checksum += blockBuf[(size_t) frames];
        }
        const double nsPerFrame = best * 1e9 / frames;
        std::printf ("%-8.0f %12.1f %14.1f %17.2fx  (per frame)\n", rate, nsPerFrame, seconds / best, bestNaive / best);
        std::printf ("%-8.0f %12.1f %14.1f %17.2fx  (blocks of 512)\n", rate, bestBlock * 1e9 / frames, seconds / bestBlock,
                     bestNaive / bestBlock);
    }
    std::printf ("(checksum %.6g)\n", checksum);
    return 0;
}
