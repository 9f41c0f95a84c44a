/*
 * Tests saving and restoring the processor's state: the block's byte layout, round trips between
 * instances, a save built from given values, and how malformed or partial blocks are refused or
 * only partly read. The helpers build blocks by hand in the processor's own layout, so a test can
 * falsify the magic, the stored length or the XML. values() reads the six real values in host
 * order for comparison, and setAll() sets them from normalised values in the same order.
 * Deliveries are read from the fixture's record after params.update().
 */
#include "ProcessorFixture.h"

#include <climits>

namespace
{
juce::MemoryBlock stateOf (TemplateEffectAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// A block in the plug-in's layout around arbitrary XML text.
juce::MemoryBlock blockWithXml (const juce::String& xml, int storedLength = INT_MIN)
{
    // The layout is a 32-bit magic, the text's byte count, the UTF-8 text and one zero byte, with
    // integers little-endian; 10 bytes of XML make a block of 4 + 4 + 10 + 1 = 19 bytes. INT_MIN
    // stores the true length, and any other value is written as given, so a test can store 0, a
    // negative or a too-large length.
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    const auto utf8 = xml.toStdString();
    out.writeInt (storedLength != INT_MIN ? storedLength : (int) utf8.size());
    out.write (utf8.data(), utf8.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

std::vector<float> values (RecordingProcessor& p)
{
    std::vector<float> v;
    for (const auto& id : allIds)
        v.push_back (p.real (id));
    return v;
}

void setAll (RecordingProcessor& p, std::initializer_list<float> norm)
{
    int i = 0;
    for (float v : norm)
        p.param (allIds[(size_t) i++]).setValueNotifyingHost (v);
}
} // namespace

TEST (State, BlockLayoutOfAFreshInstance)
{
    RecordingProcessor p;
    const auto block = stateOf (p);
    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    const size_t size = block.getSize();
    ASSERT_GT (size, 9u);

    // The magic's bytes appear lowest first, and the stored length counts only the text:
    // everything except the 8 header bytes and the closing zero.
    EXPECT_EQ (std::vector<uint8_t> (bytes, bytes + 4), (std::vector<uint8_t> { 0x56, 0x43, 0x32, 0x21 }));
    const uint32_t n = (uint32_t) bytes[4] | ((uint32_t) bytes[5] << 8) | ((uint32_t) bytes[6] << 16) | ((uint32_t) bytes[7] << 24);
    EXPECT_EQ (n, size - 9);
    EXPECT_EQ (bytes[size - 1], 0);

    const std::string text (reinterpret_cast<const char*> (bytes + 8), n);
    // Parameters are written in alphabetical ID order, not host order, with values in real units
    // (mix 50.0, time 2500.0).
    EXPECT_EQ (text,
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <QVFSpringReverb_1>"
               "<PARAM id=\"bitcrushId\" value=\"0.0\"/><PARAM id=\"kickId\" value=\"0.0\"/>"
               "<PARAM id=\"mixId\" value=\"50.0\"/><PARAM id=\"predelayId\" value=\"0.0\"/>"
               "<PARAM id=\"timeId\" value=\"2500.0\"/><PARAM id=\"toneId\" value=\"0.0\"/>"
               "</QVFSpringReverb_1>");
}

TEST (State, RoundTripRestoresAllSixAndDeliversOnlyChangedOnes)
{
    RecordingProcessor source;
    setAll (source, { 0.1f, 0.9f, 0.33f, 1.0f, 0.5f, 0.75f });
    // Saved straight after the change: the block must hold the new values.
    const auto block = stateOf (source);

    RecordingProcessor target;
    // update() delivers whatever is pending; clearing afterwards leaves the record holding only
    // what the restore causes.
    target.params.update();
    target.delivered.clear();
    // Mix is set to the source's value beforehand, so the restore must leave it out of the
    // deliveries.
    target.param ("mixId").setValueNotifyingHost (0.33f);
    target.params.update();
    target.delivered.clear();

    target.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (values (target), values (source));

    target.params.update();
    std::vector<juce::String> changed { "timeId", "toneId", "kickId", "bitcrushId", "predelayId" };
    // Both lists are sorted because the test checks which parameters are delivered, not in what
    // order.
    std::sort (changed.begin(), changed.end());
    auto got = target.delivered;
    std::sort (got.begin(), got.end());
    EXPECT_EQ (got, changed); // mix was already 33: not delivered
}

// The LV2 save's block: the values it is given, in the same layout, and not
// a single change of the source's parameters (an open editor would take one
// for the user's).
TEST (State, BlockWithGivenValuesLeavesTheParametersAlone)
{
    // Counts every value and gesture callback, so any notification a save sends shows up.
    struct Counter : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override { ++changes; }
        void parameterGestureChanged (int, bool) override { ++changes; }
        int changes = 0;
    };

    RecordingProcessor source;
    setAll (source, { 0.1f, 0.9f, 0.33f, 1.0f, 0.5f, 0.75f });
    source.params.update();
    source.delivered.clear();
    const auto before = values (source);

    RecordingProcessor other;
    setAll (other, { 0.7f, 0.2f, 0.8f, 0.0f, 1.0f, 0.25f });
    const auto wanted = values (other);

    // given holds the other instance's values and own holds the source's current ones, both in
    // host order.
    std::array<float, murkcoil::parameters::count> given {}, own {};
    for (size_t i = 0; i < given.size(); ++i)
    {
        given[i] = wanted[i];
        own[i] = before[i];
    }

    Counter counter;
    for (auto* p : source.getParameters())
        p->addListener (&counter);
    juce::MemoryBlock block, same;
    source.getStateInformationWith (block, given);
    source.getStateInformationWith (same, own);
    for (auto* p : source.getParameters())
        p->removeListener (&counter);

    EXPECT_EQ (counter.changes, 0);
    EXPECT_EQ (values (source), before);
    source.params.update();
    EXPECT_TRUE (source.delivered.empty());
    // Saving with the parameters' own values must give the same bytes as the ordinary save.
    EXPECT_EQ (same, stateOf (source)) << "the parameters' own values give the plain block";

    RecordingProcessor target;
    target.setStateInformation (block.getData(), (int) block.getSize());
    // Restoring the block built from given values yields exactly those values.
    EXPECT_EQ (values (target), wanted);
}

TEST (State, RejectedBlocksChangeNothing)
{
    const juce::String goodXml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <QVFSpringReverb_1>"
                                 "<PARAM id=\"mixId\" value=\"7.0\"/></QVFSpringReverb_1>";
    auto wrongMagic = blockWithXml (goodXml);
    // Changing a single byte of the magic is enough for the block to be refused.
    static_cast<uint8_t*> (wrongMagic.getData())[0] = 0x57;

    struct Case { const char* what; juce::MemoryBlock block; };
    const Case cases[] = {
        { "empty", {} },
        { "eight bytes", juce::MemoryBlock (blockWithXml (goodXml).getData(), 8) },
        { "wrong magic", wrongMagic },
        { "zero length", blockWithXml (goodXml, 0) },
        { "negative length", blockWithXml (goodXml, -5) },
        { "malformed xml", blockWithXml ("<QVFSpringReverb_1><PARAM id=\"mixId\" value=\"7\"></QVFSpringReverb_1>") },
        { "other root", blockWithXml ("<OtherPlugin><PARAM id=\"mixId\" value=\"7.0\"/></OtherPlugin>") },
        { "not xml", blockWithXml ("mix = 7") },
    };
    for (const auto& c : cases)
    {
        RecordingProcessor p;
        setAll (p, { 0.2f, 0.4f, 0.6f, 1.0f, 0.5f, 0.3f });
        const auto before = values (p);
        // Every case starts from the same non-default values, so a block that was even partly
        // applied shows as a difference.
        p.setStateInformation (c.block.getData(), (int) c.block.getSize());
        EXPECT_EQ (values (p), before) << c.what;
    }
    // Control: the same XML in a well-formed block is accepted.
    RecordingProcessor p;
    const auto good = blockWithXml (goodXml);
    p.setStateInformation (good.getData(), (int) good.getSize());
    EXPECT_FLOAT_EQ (p.real ("mixId"), 7.0f);
}

TEST (State, PartialAndLooseBlocks)
{
    RecordingProcessor p;
    setAll (p, { 0.2f, 0.4f, 0.6f, 1.0f, 0.5f, 0.3f });

    // Root tag in other letter case; time without a value goes to its default;
    // tone missing keeps its value; unknown IDs are ignored.
    const auto block = blockWithXml ("<qvfspringreverb_1><PARAM id=\"timeId\"/><PARAM id=\"mixId\" value=\"12.0\"/>"
                                     "<PARAM id=\"bogusId\" value=\"3.0\"/></qvfspringreverb_1>");
    const float toneBefore = p.real ("toneId");
    p.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_FLOAT_EQ (p.real ("timeId"), 2500.0f);
    EXPECT_FLOAT_EQ (p.real ("mixId"), 12.0f);
    EXPECT_FLOAT_EQ (p.real ("toneId"), toneBefore);

    // A stored length larger than the data reads only the bytes present.
    auto longer = blockWithXml ("<QVFSpringReverb_1><PARAM id=\"mixId\" value=\"64.0\"/></QVFSpringReverb_1>", 100000);
    // The stored length of 100000 is far beyond the text, yet the read stops at the data's end and
    // the value still arrives.
    p.setStateInformation (longer.getData(), (int) longer.getSize());
    EXPECT_FLOAT_EQ (p.real ("mixId"), 64.0f);
}
