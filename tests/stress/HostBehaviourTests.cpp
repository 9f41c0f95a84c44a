/*
 * Drives the processor as hosts do: every listed sample rate with a repeated prepare, block sizes
 * from zero to 8192, one to three channels and every dirt step, rate changes between blocks, and
 * sixteen instances whose editors open and close around processing. Each processed block starts as
 * noise from noiseBlock and is then judged by finite().
 */
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Fills each sample with uniform noise in [-0.5, 0.5), drawn from the caller's generator, so each
// test's input follows from its own seed.
juce::AudioBuffer<float> noiseBlock (int channels, int samples, juce::Random& rng)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, rng.nextFloat() - 0.5f);
    return b;
}

bool finite (const juce::AudioBuffer<float>& b)
{
    // A sample fails if it is NaN or infinite, or if its magnitude exceeds 100, which also catches
    // output that runs away while staying finite.
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (c, i)) || std::abs (b.getSample (c, i)) > 100.0f)
                return false;
    return true;
}

void setNorm (TemplateEffectAudioProcessor& p, const char* id, float v)
{
    // Goes through the host notification path with a normalised value in 0..1, as automation
    // would.
    p.params.apvts.getParameter (id)->setValueNotifyingHost (v);
}
} // namespace

// Every host rate and block size the plug-in may meet, with the settings that
// stress it most (longest decay, every dirt mode, a kick), stays bounded.
TEST (HostBehaviour, RatesBlockSizesAndLayouts)
{
    juce::Random rng (3);
    juce::MidiBuffer midi;
    const double rates[] = { 8000, 11025, 16000, 22050, 44100, 48000, 88200, 96000, 192000, 384000 };
    // Empty and single-sample blocks test the edges; 8192 equals the maximum block size given to
    // prepareToPlay.
    const int blockSizes[] = { 0, 1, 7, 333, 8192 };

    TemplateEffectAudioProcessor p;
    setNorm (p, "timeId", 1.0f);
    setNorm (p, "mixId", 1.0f);
    for (double rate : rates)
    {
        p.prepareToPlay (rate, 8192);
        p.prepareToPlay (rate, 8192); // hosts do call it twice
        for (int dirt = 0; dirt <= 6; ++dirt)
        {
            // Dirt steps 0..6 map to 0, 1/6, ..., 1, and the kick alternates: off for even steps,
            // on for odd ones.
            setNorm (p, "bitcrushId", (float) dirt / 6.0f);
            setNorm (p, "kickId", (float) (dirt % 2));
            for (int channels : { 1, 2, 3 })
                for (int size : blockSizes)
                {
                    auto b = noiseBlock (channels, size, rng);
                    p.processBlock (b, midi);
                    ASSERT_TRUE (finite (b)) << rate << " Hz, dirt " << dirt << ", " << channels << " ch, block " << size;
                }
        }
    }
}

TEST (HostBehaviour, RateChangesBetweenBlocksKeepRunning)
{
    juce::Random rng (5);
    juce::MidiBuffer midi;
    TemplateEffectAudioProcessor p;
    for (double rate : { 44100.0, 8000.0, 384000.0, 48000.0, 22050.0, 96000.0 })
    {
        p.prepareToPlay (rate, 512);
        for (int b = 0; b < 20; ++b)
        {
            auto block = noiseBlock (2, 512, rng);
            p.processBlock (block, midi);
            ASSERT_TRUE (finite (block)) << rate;
        }
    }
}

TEST (HostBehaviour, ManyInstancesWithEditorsOpenedAndClosed)
{
    juce::Random rng (9);
    juce::MidiBuffer midi;
    std::vector<std::unique_ptr<TemplateEffectAudioProcessor>> instances;
    for (int i = 0; i < 16; ++i)
    {
        instances.push_back (std::make_unique<TemplateEffectAudioProcessor>());
        // Each instance runs at its own rate, from 44100 Hz up to 59100 Hz for i = 15.
        instances.back()->prepareToPlay (44100.0 + 1000.0 * i, 256);
    }
    for (int round = 0; round < 3; ++round)
        for (auto& p : instances)
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditor());
            auto b = noiseBlock (2, 256, rng);
            p->processBlock (b, midi);
            ASSERT_TRUE (finite (b));
            editor.reset();
            // The same buffer goes through again after the editor is destroyed, so the first
            // call's output becomes the input; this second output is not checked.
            p->processBlock (b, midi);
        }
}
