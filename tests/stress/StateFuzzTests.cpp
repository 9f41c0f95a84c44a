/*
 * Fuzzes setStateInformation with mutated copies of real saved state. Eight blocks from instances
 * with random parameter values form the corpus; each run applies one to four random edits to one
 * entry and loads the result into a single long-lived processor, comparing the six parameter
 * values before and after. acceptable() decides separately whether a block has valid framing and a
 * matching XML root; a block it rejects must leave the values unchanged, and after any block every
 * value must lie within its parameter's range. Some mutated blocks join the corpus, so later runs
 * mutate earlier mutations.
 */
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cstdlib>

// Bounded random mutation of real state blocks into setStateInformation: no
// crash or sanitizer report, and every rejected block leaves all six values as
// they were. MURKCOIL_FUZZ_RUNS raises the number of executions.
namespace
{
const char* const ids[] = { "timeId", "toneId", "mixId", "kickId", "bitcrushId", "predelayId" };

// Reads the raw values in the order of ids, so two snapshots can be compared element by element.
std::vector<float> values (TemplateEffectAudioProcessor& p)
{
    std::vector<float> v;
    for (auto* id : ids)
        v.push_back (p.params.apvts.getRawParameterValue (id)->load());
    return v;
}

// What the loader must accept: the block framing and an XML document whose
// root has the plug-in's state type, in any letter case.
bool acceptable (const juce::MemoryBlock& b)
{
    // Needs the 8-byte header (a magic value, then a little-endian length) plus at least one byte
    // of text.
    if (b.getSize() < 9)
        return false;
    const auto* bytes = static_cast<const uint8_t*> (b.getData());
    if (juce::ByteOrder::littleEndianInt (bytes) != 0x21324356)
        return false;
    // Read as signed, so a length with the top bit set, such as 0xffffffff, counts as negative and
    // the block is rejected.
    const int stored = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (stored <= 0)
        return false;
    // A stored length beyond the data is clamped to what is present: a stored 5000 in a 300-byte
    // block gives 292 bytes of text. A shorter stored length ignores the trailing bytes.
    const auto length = std::min ((size_t) stored, b.getSize() - 8);
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + 8), (int) length);
    auto xml = juce::parseXML (text);
    return xml != nullptr && xml->getTagName().equalsIgnoreCase ("QVFSpringReverb_1");
}

juce::MemoryBlock mutate (juce::MemoryBlock block, juce::Random& rng)
{
    // The block arrives by value, so the corpus entry it came from stays unchanged.
    const int steps = 1 + rng.nextInt (4);
    for (int s = 0; s < steps; ++s)
    {
        // Pointer and size are read again on every step because resizing, inserting and appending
        // can reallocate the block.
        auto* bytes = static_cast<uint8_t*> (block.getData());
        const int size = (int) block.getSize();
        switch (rng.nextInt (8))
        {
            case 0: if (size > 0) bytes[rng.nextInt (size)] ^= (uint8_t) (1 << rng.nextInt (8)); break;
            case 1: if (size > 0) bytes[rng.nextInt (size)] = (uint8_t) rng.nextInt (256); break;
            case 2: block.setSize ((size_t) rng.nextInt (size + 1)); break;
            case 3: // length field
                if (size >= 8)
                {
                    // Candidates include zero, negative values, lengths just around the real size,
                    // far too large values and the largest int.
                    const int choices[] = { 0, -1, 1, size - 9, size, size * 4, 0x7fffffff, rng.nextInt() };
                    const auto v = juce::ByteOrder::swapIfBigEndian ((uint32_t) choices[rng.nextInt (8)]);
                    memcpy (bytes + 4, &v, 4);
                }
                break;
            case 4: // splice in XML-ish noise
            {
                const char* tokens[] = { "<", ">", "/>", "\"", "=", "PARAM", "id=\"mixId\"", "value=\"1e308\"",
                                         "value=\"nan\"", "value=\"-5\"", "&amp;", "<![CDATA[", "\xff\xfe", "\0" };
                const char* t = tokens[rng.nextInt (14)];
                const auto at = (size_t) rng.nextInt (size + 1);
                // The last token has strlen 0, so the max inserts one byte, its terminating zero.
                block.insert (t, std::max<size_t> (1, strlen (t)), at);
                break;
            }
            // Removes at most nine bytes from a random start; a range that runs past the end is
            // cut short.
            case 5: if (size > 10) block.removeSection ((size_t) rng.nextInt (size), (size_t) rng.nextInt (10)); break;
            case 6: // repeat the first half
            {
                const juce::MemoryBlock half (block.getData(), block.getSize() / 2);
                block.append (half.getData(), half.getSize());
                break;
            }
            default: if (size > 0) bytes[rng.nextInt (size)] = 0; break;
        }
    }
    return block;
}
} // namespace

TEST (StateFuzz, MutatedBlocksNeverCrashAndRejectedOnesChangeNothing)
{
    const char* env = std::getenv ("MURKCOIL_FUZZ_RUNS");
    // Non-numeric text makes atoi return 0, so no runs execute.
    const int runs = env != nullptr ? std::atoi (env) : 20000;

    // Seed corpus: real blocks from instances in different states.
    std::vector<juce::MemoryBlock> corpus;
    {
        juce::Random rng (17);
        for (int i = 0; i < 8; ++i)
        {
            TemplateEffectAudioProcessor source;
            for (auto* id : ids)
                source.params.apvts.getParameter (id)->setValueNotifyingHost (rng.nextFloat());
            juce::MemoryBlock b;
            source.getStateInformation (b);
            corpus.push_back (b);
        }
    }

    TemplateEffectAudioProcessor p;
    juce::Random rng (1234);
    int accepted = 0, rejected = 0;
    for (int run = 0; run < runs; ++run)
    {
        const auto block = mutate (corpus[(size_t) rng.nextInt ((int) corpus.size())], rng);
        // The processor is shared, so this snapshot reflects every earlier run's loads.
        const auto before = values (p);
        p.setStateInformation (block.getData(), (int) block.getSize());
        const auto after = values (p);

        if (acceptable (block))
            ++accepted;
        else
        {
            ++rejected;
            ASSERT_EQ (after, before) << "a rejected block changed the parameters (run " << run << ")";
        }
        // This holds for accepted blocks too, so out-of-range values inside the XML must end up
        // within the range.
        for (size_t i = 0; i < after.size(); ++i)
        {
            const auto range = p.params.apvts.getParameterRange (ids[i]);
            ASSERT_GE (after[i], range.start) << ids[i];
            ASSERT_LE (after[i], range.end) << ids[i];
        }
        // Run 0 and every 50th run after it add their block, so the default 20000 runs add 400
        // entries.
        if (run % 50 == 0) // a round trip now and then keeps the corpus growing
            corpus.push_back (block);
    }
    std::cout << "state fuzz: " << runs << " executions, " << accepted << " accepted, " << rejected << " rejected\n";
    // Both counts being positive shows that the mutations reach both the accept path and the
    // reject path.
    EXPECT_GT (accepted, 0);
    EXPECT_GT (rejected, 0);
}
