// The editor's construction, layout and 20 ms poll.
#include "EditorTestSupport.h"

#include <cmath>
#include <map>

namespace
{
    // Counts repaint requests reaching a component (a cached image is told of
    // every repaint of its component, with or without a window).
    class RepaintCounter : public juce::CachedComponentImage
    {
    public:
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override { ++count; return false; }
        bool invalidate (const juce::Rectangle<int>&) override { ++count; return false; }
        void releaseResources() override {}
        int count = 0;
    };

    using Editor = TemplateEffectAudioProcessorEditor;

    struct ControlCase
    {
        const char* name;
        QVFRotary Editor::* member;
        const char* id;
        int style;
        bool momentary;
        juce::Rectangle<int> bounds;
    };

    const ControlCase controls[] = {
        { "timeKnob",     &Editor::timeKnob,     "timeId",     1, false, { 251, 255, 154, 159 } },
        { "toneKnob",     &Editor::toneKnob,     "toneId",     1, false, { 611, 255, 154, 159 } },
        { "mixKnob",      &Editor::mixKnob,      "mixId",      0, false, { 417, 72, 182, 182 } },
        { "kickButton",   &Editor::kickButton,   "kickId",     2, true,  { 845, 310, 90, 90 } },
        { "dirtKnob",     &Editor::dirtKnob,     "bitcrushId", 4, false, { 455, 400, 106, 106 } },
        { "predelayKnob", &Editor::predelayKnob, "predelayId", 1, false, { 84, 308, 90, 90 } },
        { "timeReadout",  &Editor::timeReadout,  "timeId",     5, false, { 251, 452, 154, 30 } },
        { "toneReadout",  &Editor::toneReadout,  "toneId",     5, false, { 611, 452, 154, 30 } },
    };
}

TEST (EditorWindow, ControlsAreBoundStyledAndPlaced)
{
    EditorHost host;
    host.open();
    auto& e = *host.editor;
    EXPECT_EQ (e.getWidth(), 1016);
    EXPECT_EQ (e.getHeight(), 574);
    EXPECT_TRUE (e.isResizable());
    EXPECT_EQ (e.logo.getBounds(), juce::Rectangle<int> (695, 535, 321, 37));
    EXPECT_TRUE (e.isTimerRunning());
    EXPECT_EQ (e.getTimerInterval(), 20);

    for (const auto& c : controls)
    {
        const auto& knob = e.*c.member;
        EXPECT_EQ (knob.paramData.id, c.id) << c.name;
        EXPECT_EQ (knob.manager, &host.processor.params) << c.name;
        EXPECT_EQ (knob.style, c.style) << c.name;
        EXPECT_EQ (knob.momentary, c.momentary) << c.name;
        EXPECT_EQ (knob.getBounds(), c.bounds) << c.name;
        EXPECT_TRUE (knob.isVisible()) << c.name;
        EXPECT_EQ (knob.getParentComponent(), &e.content) << c.name;
    }

    // No two placed children overlap.
    for (auto* a : e.content.getChildren())
    {
        for (auto* b : e.content.getChildren())
        {
            if (a != b)
            {
                EXPECT_FALSE (a->getBounds().intersects (b->getBounds())) << a->getBounds().toString() << " / " << b->getBounds().toString();
            }
        }
    }
}

TEST (EditorWindow, FreshEditorShowsCurrentValues)
{
    EditorHost host;
    const std::map<juce::String, float> state { { "timeId", 0.1f }, { "toneId", 0.9f }, { "mixId", 0.33f },
                                                { "kickId", 1.0f }, { "bitcrushId", 5.0f / 6.0f }, { "predelayId", 0.75f } };
    for (const auto& [id, v] : state)
        host.set (id, v);
    host.open();

    for (const auto& c : controls)
        EXPECT_EQ ((host.editor.get()->*c.member).currentValue, host.norm (c.id)) << c.name;
}

TEST (EditorWindow, PollRepaintsOnlyChangedControls)
{
    EditorHost host;
    host.open();
    auto& e = *host.editor;

    std::map<const char*, RepaintCounter*> counters;
    for (const auto& c : controls)
    {
        auto counter = std::make_unique<RepaintCounter>();
        counters[c.name] = counter.get();
        (e.*c.member).setCachedComponentImage (counter.release());
    }
    for (auto& [name, counter] : counters)
        counter->count = 0; // installing the counter invalidates it once

    auto counts = [&]
    {
        std::map<juce::String, int> m;
        for (const auto& [name, counter] : counters)
            if (counter->count > 0)
                m[name] = counter->count;
        return m;
    };

    e.timerCallback();
    EXPECT_TRUE (counts().empty()) << "an idle editor does not redraw";

    host.set ("timeId", 0.8f);                   // as host automation would
    EXPECT_TRUE (counts().empty()) << "nothing shows before the tick";
    e.timerCallback();
    EXPECT_EQ (counts(), (std::map<juce::String, int> { { "timeKnob", 1 }, { "timeReadout", 1 } }));
    EXPECT_FLOAT_EQ (e.timeKnob.currentValue, 0.8f);

    e.timerCallback();
    EXPECT_EQ (counts(), (std::map<juce::String, int> { { "timeKnob", 1 }, { "timeReadout", 1 } })) << "no second repaint";

    // Restoring a state moves all six on the next tick.
    juce::MemoryBlock saved;
    {
        EditorHost other;
        for (const auto& id : allParameterIds)
            other.set (id, 1.0f);
        other.processor.getStateInformation (saved);
    }
    host.processor.setStateInformation (saved.getData(), (int) saved.getSize());
    e.timerCallback();
    for (const auto& c : controls)
    {
        EXPECT_EQ ((e.*c.member).currentValue, 1.0f) << c.name;
        EXPECT_GE (counters[c.name]->count, 1) << c.name;
    }

    for (const auto& c : controls)
        (e.*c.member).setCachedComponentImage (nullptr);
}

// The poll and the picture go by the same value. Host automation may move a
// parameter away (the poll finds it and asks for a repaint), back before the
// paint, and away again before the next poll: the control must end up drawn
// at the value the parameter holds. Each control here keeps its picture until
// it is asked to repaint, as on a screen.
TEST (EditorWindow, ValueBackAndAwayBetweenPollAndPaintIsStillDrawn)
{
    struct Case
    {
        const char* name;
        QVFRotary Editor::* member;
        const char* id;
        float away;
    };
    const Case cases[] = {
        { "pointer knob", &Editor::timeKnob,    "timeId",     0.8f },
        { "LCD knob",     &Editor::mixKnob,     "mixId",      0.9f },
        { "caption knob", &Editor::dirtKnob,    "bitcrushId", 1.0f },
        { "readout",      &Editor::toneReadout, "toneId",     0.9f },
    };

    for (const auto& c : cases)
    {
        EditorHost host;
        host.open();
        auto& e = *host.editor;
        auto& knob = e.*c.member;
        knob.setBufferedToImage (true);
        const auto area = e.getLocalArea (&knob, knob.getLocalBounds());
        auto screen = [&] { return render (e).getClippedImage (area); };

        const float home = host.norm (c.id);
        const auto atHome = screen();

        host.set (c.id, c.away);
        e.updateGui();
        host.set (c.id, home);
        screen();                  // the paint the poll asked for
        host.set (c.id, c.away);
        e.updateGui();
        const auto shown = screen();

        EditorHost reference;
        reference.set (c.id, c.away);
        reference.open();
        const auto atAway = render (*reference.editor).getClippedImage (area);

        EXPECT_GT (compareImages (atHome, atAway, referenceChannelTolerance).differing, 0) << c.name << ": the two values look alike";
        EXPECT_EQ (compareImages (shown, atAway, referenceChannelTolerance).differing, 0) << c.name << " left drawn at the value it came back to";
        knob.setBufferedToImage (false);
    }
}

TEST (EditorWindow, NotANumberCountsAsChanged)
{
    EditorHost host;
    host.open();
    auto& knob = host.editor->mixKnob;
    knob.currentValue = std::numeric_limits<float>::quiet_NaN();
    host.editor->updateGui();
    EXPECT_EQ (knob.currentValue, host.norm ("mixId"));
}

// The layout keeps its 1016 x 574 positions at every size; only the
// transform changes, so the maker link stays in its corner of the picture.
TEST (EditorWindow, MakerLinkStaysInTheCorner)
{
    EditorHost host;
    host.open();
    auto& e = *host.editor;
    e.setSize (1524, 861);
    EXPECT_EQ (e.logo.getBounds(), juce::Rectangle<int> (695, 535, 321, 37));
    EXPECT_EQ (e.mixKnob.getBounds(), juce::Rectangle<int> (417, 72, 182, 182));
    EXPECT_EQ (e.getLocalArea (&e.logo, e.logo.getLocalBounds().toFloat()), juce::Rectangle<float> (1042.5f, 802.5f, 481.5f, 55.5f));
}
