// QVFRotary's gestures with synthetic mouse events against a real parameter
// manager, and its text box.
#include "EditorTestSupport.h"

namespace mp = murkcoil::parameters;

namespace
{
    // A minimal processor whose parameter is continuous, so committed numbers
    // arrive unsnapped.
    class ContinuousHost : public juce::AudioProcessor,
                           public ParameterManager::CallbackListener
    {
    public:
        // The host passes itself both as the processor and as the change listener the manager
        // reports to.
        ContinuousHost() : params (*this, *this)
        {
            data.id = "levelId";
            data.name = "level";
            data.label = "dB";
            // The interval is 0 and the skew is 1, so the range is continuous and linear from 0 to
            // 10. A typed 7.5 therefore becomes exactly 0.75.
            data.range = { 0.0f, 10.0f, 0.0f, 1.0f };
            data.defaultValue = 5.0f;
            params.addNew (data);
            params.apvts.state = juce::ValueTree ("ContinuousHost");
        }

        // Change notifications are dropped, because the tests read values back through params
        // directly.
        void onParameterChanged (int) override {}
        const juce::String getName() const override { return "ContinuousHost"; }
        void prepareToPlay (double, int) override {}
        void releaseResources() override {}
        void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
        using juce::AudioProcessor::processBlock;
        double getTailLengthSeconds() const override { return 0.0; }
        bool acceptsMidi() const override { return false; }
        bool producesMidi() const override { return false; }
        // There is no editor; the rig builds a lone knob directly against params.
        juce::AudioProcessorEditor* createEditor() override { return nullptr; }
        bool hasEditor() const override { return false; }
        int getNumPrograms() override { return 1; }
        int getCurrentProgram() override { return 0; }
        void setCurrentProgram (int) override {}
        const juce::String getProgramName (int) override { return {}; }
        void changeProgramName (int, const juce::String&) override {}
        void getStateInformation (juce::MemoryBlock&) override {}
        void setStateInformation (const void*, int) override {}

        ParameterManager params;
        ParameterManager::ParamData data;
    };

    // One knob inside a parent, fed by the same poll the editor runs.
    struct KnobRig
    {
        // The knob keeps a pointer to the manager, so the manager must outlive the rig.
        explicit KnobRig (const ParameterManager::ParamData& data, ParameterManager& manager)
            : knob (&manager, data)
        {
            parent.setBounds (0, 0, 200, 200);
            // Event points are in the knob's own coordinates, because both component arguments of
            // the built events are the knob; its 10,10 offset in the parent does not enter them.
            knob.setBounds (10, 10, 90, 90);
            parent.addAndMakeVisible (knob);
        }

        // Copies the manager's value into currentValue, as the editor's poll does. Gestures start
        // from currentValue, not from the manager.
        void poll() { knob.currentValue = knob.manager->getNormValue (knob.paramData.id); }
        float norm() { return knob.manager->getNormValue (knob.paramData.id); }

        juce::MouseEvent event (juce::Point<float> at, juce::Point<float> downAt, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier,
                                int clicks = 1)
        {
            const auto now = juce::Time::getCurrentTime();
            // The "was dragged" flag is set whenever the position differs from the press point.
            // The event and down timestamps are the same instant.
            return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                     &knob, &knob, now, downAt, now, clicks, at != downAt);
        }

        void press (juce::Point<float> at, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
        {
            // Stores the press position, because later drag and release events carry it as their
            // down position and drag distance is measured from it.
            pressPoint = at;
            knob.mouseDown (event (at, at, mods));
        }
        void dragTo (juce::Point<float> at) { knob.mouseDrag (event (at, pressPoint)); }
        // A release carries no modifiers, since no button is held any more.
        void release (juce::Point<float> at) { knob.mouseUp (event (at, pressPoint, {})); }
        void doubleClick (juce::Point<float> at)
        {
            // Two press/release pairs come before the double-click callback, in the order a real
            // double click arrives, so a push button is pressed and released twice.
            for (int i = 0; i < 2; ++i)
            {
                press (at);
                release (at);
            }
            knob.mouseDoubleClick (event (at, at, {}, 2));
        }

        juce::Component parent;
        QVFRotary knob;
        juce::Point<float> pressPoint;
    };
}

// Worked case: 50 pixels up from 0.2 gives 0.2 + 50/250 = 0.4. Returning to the press point gives
// 0.2 again, which shows the value follows the total offset rather than accumulating each step.
TEST (RotaryMouse, VerticalDragSpansTheRangeOver250Pixels)
{
    TemplateEffectAudioProcessor p;
    KnobRig rig (p.paramData[mp::time], p.params);
    const juce::Point<float> start (45.0f, 45.0f);

    struct Step { juce::Point<float> to; float expected; };
    const Step steps[] = {
        { { 45.0f, -5.0f }, 0.4f },    // 50 up
        { { 45.0f, -255.0f }, 1.0f },  // 300 up: clamped
        { { 80.0f, -255.0f }, 1.0f },  // sideways changes nothing
        { { 45.0f, 45.0f }, 0.2f },    // back at the press point
        { { 45.0f, 170.0f }, 0.0f },   // 125 down from 0.2: clamped
    };

    // Setting and then polling makes 0.2 the value the drag starts from.
    p.params.setNormValue ("timeId", 0.2f);
    rig.poll();
    rig.press (start);
    EXPECT_FLOAT_EQ (rig.norm(), 0.2f) << "a plain press changes nothing";
    for (const auto& s : steps)
    {
        rig.dragTo (s.to);
        EXPECT_NEAR (rig.norm(), s.expected, 1.0e-6f) << s.to.toString();
    }
    rig.release (start);

    // Second gesture: 125 pixels down from 0.6 gives 0.6 - 0.5 = 0.1, which checks the same scale
    // downward without clamping.
    p.params.setNormValue ("timeId", 0.6f);
    rig.poll();
    rig.press (start);
    rig.dragTo ({ 45.0f, 170.0f });
    EXPECT_NEAR (rig.norm(), 0.1f, 1.0e-6f);
}

TEST (RotaryMouse, DragStartsFromThePolledValue)
{
    TemplateEffectAudioProcessor p;
    KnobRig rig (p.paramData[mp::time], p.params);
    rig.poll();                                   // 0.5
    p.params.setNormValue ("timeId", 0.8f);       // outside change, not yet polled
    rig.press ({ 45.0f, 45.0f });
    rig.dragTo ({ 45.0f, 20.0f });                // 25 up
    // 25 pixels up is 0.1, added to the polled 0.5 rather than the unpolled 0.8.
    EXPECT_NEAR (rig.norm(), 0.6f, 1.0e-6f);
}

TEST (RotaryMouse, PushButtonIsOneWhileHeld)
{
    TemplateEffectAudioProcessor p;
    KnobRig rig (p.paramData[mp::kick], p.params);
    rig.knob.momentary = true;

    rig.press ({ 45.0f, 45.0f });
    EXPECT_EQ (rig.norm(), 1.0f);
    rig.dragTo ({ 45.0f, 200.0f });
    EXPECT_EQ (rig.norm(), 1.0f) << "dragging a push button changes nothing";
    // The release writes 0 straight to the manager, without waiting for a poll to refresh
    // currentValue.
    rig.release ({ 45.0f, 200.0f });              // before any poll
    EXPECT_EQ (rig.norm(), 0.0f);

    rig.knob.currentValue = 1.0f;                 // a stale poll still presses to 1
    rig.press ({ 45.0f, 45.0f });
    EXPECT_EQ (rig.norm(), 1.0f);
    rig.release ({ 45.0f, 45.0f });
    EXPECT_EQ (rig.norm(), 0.0f);
}

TEST (RotaryMouse, DoubleClickRestoresTheDefault)
{
    TemplateEffectAudioProcessor p;
    struct Case { ParameterManager::ParamData data; bool momentary; float start; float expected; };
    // Time and tone return to a normalised 0.5 and pre-delay returns to 0. The push button ends at
    // 0, because the double click's releases leave it there.
    const Case cases[] = {
        { p.paramData[mp::time], false, 0.9f, 0.5f },
        { p.paramData[mp::tone], false, 0.0f, 0.5f },
        { p.paramData[mp::predelay], false, 0.7f, 0.0f },
        { p.paramData[mp::kick], true, 0.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        // A fresh rig is built for each case, all sharing one processor and manager.
        KnobRig rig (c.data, p.params);
        rig.knob.momentary = c.momentary;
        p.params.setNormValue (c.data.id, c.start);
        rig.poll();
        rig.doubleClick ({ 45.0f, 45.0f });
        EXPECT_FLOAT_EQ (rig.norm(), c.expected) << c.data.id;
    }
}

TEST (RotaryMouse, DisabledControlIgnoresEverything)
{
    TemplateEffectAudioProcessor p;
    for (bool disableParent : { false, true })
    {
        KnobRig rig (p.paramData[mp::kick], p.params);
        rig.knob.momentary = true;
        p.params.setNormValue ("kickId", 0.0f);
        rig.poll();
        (disableParent ? static_cast<juce::Component&> (rig.parent) : rig.knob).setEnabled (false);

        rig.press ({ 45.0f, 45.0f });
        EXPECT_EQ (rig.norm(), 0.0f);
        // Momentary is switched off for the drag so the continuous drag path is blocked too.
        rig.knob.momentary = false;
        rig.dragTo ({ 45.0f, -200.0f });
        EXPECT_EQ (rig.norm(), 0.0f);
        rig.knob.momentary = true;
        rig.knob.currentValue = 1.0f;             // an enabled release would write 0
        // Both the poll value and the parameter are 1, so a release that got through would visibly
        // write 0.
        p.params.setNormValue ("kickId", 1.0f);
        rig.release ({ 45.0f, 45.0f });
        EXPECT_EQ (rig.norm(), 1.0f);
        p.params.setNormValue ("kickId", 1.0f);
        // Calls the double-click handler directly, with no press or release first.
        rig.knob.mouseDoubleClick (rig.event ({ 45.0f, 45.0f }, { 45.0f, 45.0f }, {}, 2));
        EXPECT_EQ (rig.norm(), 1.0f) << "disabled parent: " << disableParent;
    }
}

TEST (RotaryTextBox, CommitReadsANumberInTheParameterUnits)
{
    ContinuousHost host;
    struct Case { const char* text; float expectedNorm; };
    // Text is read in the 0 to 10 units and then clamped. "1.2.5" reads as 1.2 and becomes 0.12;
    // "9999" clamps to 1.
    const Case cases[] = {
        { "7.5", 0.75f },
        { "1.2.5", 0.12f },     // reading stops at the second point
        { "-", 0.0f },          // no number: 0
        { "", 0.0f },
        { "-3", 0.0f },         // below the range
        { "9999", 1.0f },       // past the end
        { "10", 1.0f },
    };
    for (const auto& c : cases)
    {
        KnobRig rig (host.data, host.params);
        // Each case starts at 0.5, so results of 0 or 1 show that the commit actually wrote.
        host.params.setNormValue ("levelId", 0.5f);
        rig.knob.openTextEditor();
        rig.knob.textEditor.setText (c.text, false);
        rig.knob.textEditorReturnKeyPressed (rig.knob.textEditor);
        EXPECT_NEAR (rig.norm(), c.expectedNorm, 1.0e-6f) << '"' << c.text << '"';
        EXPECT_FALSE (rig.knob.isEditing);
        EXPECT_FALSE (rig.knob.textEditor.isVisible());
    }
}

TEST (RotaryTextBox, RightClickOpensWithTheValueAndClickCloses)
{
    TemplateEffectAudioProcessor p;
    KnobRig rig (p.paramData[mp::time], p.params);
    p.params.setNormValue ("timeId", 0.25f);
    rig.poll();

    rig.press ({ 45.0f, 45.0f }, juce::ModifierKeys::rightButtonModifier);
    EXPECT_TRUE (rig.knob.isEditing);
    EXPECT_TRUE (rig.knob.textEditor.isVisible());
    // With 0.25 the box shows 1250; together with 4000 giving 0.8 below, this fixes the time
    // mapping the box uses.
    EXPECT_EQ (rig.knob.textEditor.getText(), "1250");
    rig.dragTo ({ 45.0f, -100.0f });
    EXPECT_FLOAT_EQ (rig.norm(), 0.25f) << "the press that opened the box does not drag";
    rig.release ({ 45.0f, -100.0f });

    rig.knob.textEditor.setText ("4000", false);
    // Losing focus commits the text just as Return does, and hides the box.
    rig.knob.textEditorFocusLost (rig.knob.textEditor);
    EXPECT_FLOAT_EQ (rig.norm(), 0.8f);
    EXPECT_FALSE (rig.knob.textEditor.isVisible());

    // Opened again, a left press on the control closes it.
    rig.press ({ 45.0f, 45.0f }, juce::ModifierKeys::rightButtonModifier);
    ASSERT_TRUE (rig.knob.textEditor.isVisible());
    rig.release ({ 45.0f, 45.0f });
    // A left press while the box is open closes it.
    rig.press ({ 45.0f, 45.0f });
    EXPECT_FALSE (rig.knob.textEditor.isVisible());

    // Push buttons have no box, and a right click does not push them.
    KnobRig kick (p.paramData[mp::kick], p.params);
    kick.knob.momentary = true;
    // A right click on a push button neither opens a box nor writes 1.
    kick.press ({ 45.0f, 45.0f }, juce::ModifierKeys::rightButtonModifier);
    EXPECT_FALSE (kick.knob.textEditor.isVisible());
    EXPECT_EQ (kick.norm(), 0.0f);
    kick.release ({ 45.0f, 45.0f });
    EXPECT_EQ (kick.norm(), 0.0f);
}

TEST (RotaryTextBox, FiltersTypedAndPastedText)
{
    TemplateEffectAudioProcessor p;
    QVFRotary knob (&p.params, p.paramData[mp::time]);
    auto& box = knob.textEditor;

    struct Case { const char* typed; const char* kept; };
    // Only digits, a minus sign and a point survive, and the input is cut to six characters:
    // "1234567890" keeps "123456", and the e in "-1.5e3" is dropped.
    const Case cases[] = {
        { "12ab3", "123" },
        { "-1.5e3", "-1.53" },
        { "1234567890", "123456" },
        { "x y+z", "" },
    };
    for (const auto& c : cases)
    {
        box.clear();
        box.insertTextAtCaret (c.typed);
        EXPECT_EQ (box.getText(), c.kept) << c.typed;
    }
}

TEST (RotaryTextBox, SettingsAndPlacement)
{
    TemplateEffectAudioProcessor p;
    QVFRotary knob (&p.params, p.paramData[mp::time]);
    auto& box = knob.textEditor;
    EXPECT_FALSE (box.isVisible());
    EXPECT_FALSE (box.isMultiLine());
    EXPECT_FALSE (box.isReadOnly());
    EXPECT_EQ (box.getJustificationType(), juce::Justification (juce::Justification::centred));
    EXPECT_EQ (box.getFont().getTypefacePtr(), knob.lcdFont.getTypefacePtr());
    EXPECT_EQ (box.findColour (juce::TextEditor::textColourId).getARGB(), 0xff000000u);
    EXPECT_EQ (box.findColour (juce::TextEditor::highlightColourId).getARGB(), 0x80d3d3d3u);
    EXPECT_EQ (box.findColour (juce::TextEditor::backgroundColourId).getARGB(), 0x00ffffffu);

    // The expected boxes are 100 by 30, centred across the width and topped 20 above the middle.
    // For 154x159 that gives x = (154-100)/2 = 27 and y = 79.5 - 20 = 59.5, shown as 59.
    const std::pair<juce::Rectangle<int>, juce::Rectangle<int>> placements[] = {
        { { 0, 0, 90, 90 }, { -5, 25, 100, 30 } },
        { { 0, 0, 154, 159 }, { 27, 59, 100, 30 } },
    };
    for (const auto& [bounds, expected] : placements)
    {
        knob.setBounds (bounds);
        EXPECT_EQ (box.getBounds(), expected);
    }
}
