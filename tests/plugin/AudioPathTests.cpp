/*
 * Tests that drive a RecordingProcessor through processBlock in fixed-size blocks and compare its
 * output exactly: across channel layouts, against a stereo reference, and against a twin that
 * never sleeps. The shared helpers build a seeded signal and replay it through views into one
 * buffer, so each block is processed in place and the whole run can be checked sample by sample
 * afterwards. Other tests check that parameters are delivered on empty blocks and at the first
 * prepare, that the denormal control register is left as the caller set it, and that bad or huge
 * input never leaves non-finite output.
 */
#include "ProcessorFixture.h"

#include "dsp/simd/DenormalGuard.h"

#include <cmath>

namespace
{
// Seeded juce::Random gives the same samples for the same seed, so separate runs can be compared
// bit for bit; values lie in [-1, 1). Sample 0 is forced to a full-scale impulse, so n must be at
// least 1.
std::vector<float> testSignal (int n, int seed)
{
    juce::Random rng (seed);
    std::vector<float> s ((size_t) n);
    for (auto& x : s)
        x = rng.nextFloat() * 2.0f - 1.0f;
    s[0] = 1.0f;
    return s;
}

// Runs `input` through a fresh, prepared processor in blocks, as channel 0 of a
// buffer with `channels` channels; other channels carry a marker signal.
juce::AudioBuffer<float> run (const std::vector<float>& input, int channels, int block = 128)
{
    // A fresh processor per call means no state carries over between the runs being compared.
    RecordingProcessor p;
    p.prepareToPlay (44100.0, block);
    const int n = (int) input.size();
    juce::AudioBuffer<float> out (channels, n);
    // Channels above 0 get input * 0.5 + c, e.g. 2.2 for input 0.4 on channel 2. The tests expect
    // these values back unchanged.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            out.setSample (c, i, c == 0 ? input[(size_t) i] : input[(size_t) i] * 0.5f + (float) c);

    juce::MidiBuffer midi;
    // The min clamps a short final block. 4096 samples at 128 give 32 full blocks. Each view
    // aliases out's memory, so the results land in out.
    for (int start = 0; start < n; start += block)
    {
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), channels, start, std::min (block, n - start));
        p.processBlock (view, midi);
    }
    return out;
}
} // namespace

TEST (AudioPath, MonoAndWideLayoutsRunChannelZeroLikeTheLeftOfAStereoPair)
{
    const auto input = testSignal (4096, 1);

    // Reference: stereo with the same signal on both sides; the left result is
    // what the mono path must produce.
    const auto stereo = run (input, 2);
    std::vector<float> both (input);
    // Channel 0 must equal the stereo left bit for bit in 1-, 3- and 6-channel buffers, and every
    // other channel must keep its marker.
    for (int channels : { 1, 3, 6 })
    {
        const auto out = run (input, channels);
        for (int i = 0; i < (int) input.size(); ++i)
        {
            ASSERT_EQ (out.getSample (0, i), stereo.getSample (0, i)) << channels << " channels, sample " << i;
            for (int c = 1; c < channels; ++c)
                ASSERT_EQ (out.getSample (c, i), input[(size_t) i] * 0.5f + (float) c) << "channel " << c << " was touched";
        }
    }
}

// A mono input into a stereo output: the buffer's second channel carries no
// input (here noise the processor must not hear); both outputs are those of
// stereo fed the signal on both sides.
TEST (AudioPath, MonoInputFeedsBothSidesOfAStereoOutput)
{
    const auto input = testSignal (4096, 2);
    const int n = (int) input.size(), block = 128;
    // The buffer always has two channels. Channel 1 carries the signal only when the input bus is
    // stereo; otherwise it holds seeded noise that must not change either output.
    auto runLayout = [&] (const juce::AudioChannelSet& inputBus) {
        RecordingProcessor p;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (inputBus);
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        EXPECT_TRUE (p.setBusesLayout (layout));
        p.prepareToPlay (44100.0, block);
        juce::Random noise (5);
        juce::AudioBuffer<float> out (2, n);
        for (int i = 0; i < n; ++i)
        {
            out.setSample (0, i, input[(size_t) i]);
            out.setSample (1, i, inputBus.size() == 2 ? input[(size_t) i] : noise.nextFloat());
        }
        juce::MidiBuffer midi;
        for (int start = 0; start < n; start += block)
        {
            juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, start, std::min (block, n - start));
            p.processBlock (view, midi);
        }
        return out;
    };

    const auto stereo = runLayout (juce::AudioChannelSet::stereo());
    const auto monoIn = runLayout (juce::AudioChannelSet::mono());
    bool sidesDiffer = false;
    for (int i = 0; i < n; ++i)
    {
        ASSERT_EQ (monoIn.getSample (0, i), stereo.getSample (0, i)) << "left, sample " << i;
        ASSERT_EQ (monoIn.getSample (1, i), stereo.getSample (1, i)) << "right, sample " << i;
        // This guards against a pass where both sides merely copy the left, which would make the
        // equality checks trivial.
        sidesDiffer = sidesDiffer || stereo.getSample (0, i) != stereo.getSample (1, i);
    }
    EXPECT_TRUE (sidesDiffer) << "the two sides of the tank should not sound alike";
}

TEST (AudioPath, EmptyBlocksOnlyDeliverParameters)
{
    RecordingProcessor p;
    p.prepareToPlay (48000.0, 64);
    // Prepare delivers every ID, so the list is cleared to see only what the empty blocks deliver.
    p.delivered.clear();
    p.param ("mixId").setValueNotifyingHost (0.2f);

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> noSamples (2, 0);
    // A block with zero samples, and then one with zero channels, must still deliver the pending
    // change and nothing else.
    p.processBlock (noSamples, midi);
    EXPECT_EQ (p.delivered, (std::vector<juce::String> { "mixId" }));

    p.param ("toneId").setValueNotifyingHost (0.2f);
    juce::AudioBuffer<float> noChannels (0, 64);
    p.processBlock (noChannels, midi);
    EXPECT_EQ (p.delivered, (std::vector<juce::String> { "mixId", "toneId" }));
}

TEST (AudioPath, FirstPrepareDeliversEveryParameterOnce)
{
    RecordingProcessor p;
    p.prepareToPlay (44100.0, 512);
    EXPECT_EQ (p.delivered, allIds);
    // A second prepare at another rate must deliver nothing new.
    p.prepareToPlay (96000.0, 512);
    EXPECT_EQ (p.delivered, allIds);
}

TEST (AudioPath, ProcessBlockFlushesDenormalsAndRestoresTheControlRegister)
{
    RecordingProcessor p;
    p.prepareToPlay (44100.0, 256);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();

    using AudioDev::Simd::DenormalGuard;
    if (! DenormalGuard::works)
        GTEST_SKIP() << "no denormal guard on this CPU";
    // As the thread has it (keeping denormals), then as a host that flushes them.
    const unsigned int original = DenormalGuard::state();
    p.processBlock (buffer, midi);
    EXPECT_EQ (DenormalGuard::state(), original);
    // The guard is live for the rest of the test, so the second processBlock runs under the
    // flushing state and must leave that state as well.
    const DenormalGuard host;
    const unsigned int flushing = DenormalGuard::state();
    ASSERT_NE (flushing, original) << "the thread started flushing denormals";
    p.processBlock (buffer, midi);
    EXPECT_EQ (DenormalGuard::state(), flushing);
}

TEST (AudioPath, OutputStaysFiniteAndRecoversAfterNonFiniteInput)
{
    RecordingProcessor p;
    p.prepareToPlay (44100.0, 256);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, 256);

    // Writes value * sin(0.1 i) to both channels. It is called again before each block because
    // processing overwrites the buffer in place.
    auto fill = [&] (float value) {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                buffer.setSample (c, i, value * std::sin ((float) i * 0.1f));
    };
    auto allFinite = [&] {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                if (! std::isfinite (buffer.getSample (c, i)))
                    return false;
        return true;
    };

    fill (0.5f);
    p.processBlock (buffer, midi);
    EXPECT_TRUE (allFinite());

    // NaN, +inf and -inf are each placed at one sample per channel. The poisoned block's own
    // output is not checked; only the following clean block must be all finite.
    for (float bad : { std::nanf (""), INFINITY, -INFINITY })
    {
        fill (0.5f);
        buffer.setSample (0, 10, bad);
        buffer.setSample (1, 200, bad);
        p.processBlock (buffer, midi);

        fill (0.5f); // finite again: the very next block must be finite
        p.processBlock (buffer, midi);
        EXPECT_TRUE (allFinite()) << bad;
    }

    // Amplitude 1e6 for 50 blocks, with every block's output checked.
    fill (1.0e6f);
    for (int b = 0; b < 50; ++b)
    {
        p.processBlock (buffer, midi);
        ASSERT_TRUE (allFinite()) << "loud input, block " << b;
        fill (1.0e6f);
    }
}

// Asleep on silent input the processor writes +0 without running the effect
// on doubles; the result must be the never-sleeping processor's, bit for bit,
// in stereo, mono-in and one-channel buffers, with silences that hold -0 and
// non-finite samples (both enter as zeros), short decays so it sleeps soon.
TEST (AudioPath, SleepingOnSilenceGivesTheNeverSleepingOutput)
{
    struct Layout { int inputs, channels; };
    // Stereo in and out, mono in with stereo out, and mono in and out.
    for (const Layout layout : { Layout { 2, 2 }, Layout { 1, 2 }, Layout { 1, 1 } })
    {
        SCOPED_TRACE (testing::Message() << layout.inputs << " in, " << layout.channels << " channels");
        RecordingProcessor sleeping, awake;
        for (auto* p : { &sleeping, &awake })
        {
            if (layout.inputs == 1)
            {
                auto buses = p->getBusesLayout();
                buses.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
                if (layout.channels == 1)
                    buses.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
                ASSERT_TRUE (p->setBusesLayout (buses));
            }
            p->prepareToPlay (48000.0, 100);
            // A short decay so the sleeping processor stops soon after the input falls silent.
            p->param ("timeId").setValueNotifyingHost (0.02f);
        }
        awake.effect.setSleepEnabled (false);

        // 144000 samples, which is 1440 blocks of 100.
        const int total = 48000 * 3, block = 100;
        juce::AudioBuffer<float> a (layout.channels, block), b (layout.channels, block);
        juce::MidiBuffer midi;
        juce::Random rng (3);
        bool slept = false;
        for (int start = 0; start < total; start += block)
        {
            for (int c = 0; c < layout.channels; ++c)
                for (int i = 0; i < block; ++i)
                {
                    const int t = start + i;
                    // Material, then silence with odd zeros in it, then material.
                    float x = rng.nextFloat() - 0.5f;
                    // Silence runs from t = 4800 to t = 134400. In it, multiples of 7 are -0 and
                    // other multiples of 1001 are NaN. At t = 7007, which is 7 * 1001, the -0 test
                    // comes first. The random draw still happens for every sample, so a and b stay
                    // identical.
                    if (t >= 4800 && t < total - 9600)
                        x = (t % 7 == 0) ? -0.0f : (t % 1001 == 0 ? std::numeric_limits<float>::quiet_NaN() : 0.0f);
                    a.setSample (c, i, x);
                    b.setSample (c, i, x);
                }
            sleeping.processBlock (a, midi);
            awake.processBlock (b, midi);
            // The processor must sleep at some point, yet be awake after the closing 9600 samples
            // of material.
            slept = slept || sleeping.effect.isAsleep();
            for (int c = 0; c < layout.channels; ++c)
                ASSERT_EQ (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) block), 0)
                    << "channel " << c << ", block at " << start;
        }
        EXPECT_TRUE (slept);
        EXPECT_FALSE (sleeping.effect.isAsleep());
    }
}
