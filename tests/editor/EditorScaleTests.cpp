// The editor from 75% to 200%: one picture at every size, clicks where the
// knobs are drawn, sharp edges at 200%, sizes remembered per user and the
// desktop's or host's scale applied once.
#include "EditorTestSupport.h"

#include "Palette.h"

#include <cmath>

namespace
{
    using Editor = TemplateEffectAudioProcessorEditor;

    struct ScaleCase
    {
        float scale;
        int width, height;
        const char* reference; // the 100% one is the fixed-size editor's

        friend void PrintTo (const ScaleCase& c, std::ostream* os) { *os << c.scale; }
    };

    const ScaleCase scaleCases[] = {
        { 0.75f, 762, 430, "defaults-75" },
        { 1.0f, 1016, 574, "defaults" },
        { 1.5f, 1524, 861, "defaults-150" },
        { 2.0f, 2032, 1148, "defaults-200" },
    };

    std::string scaleName (const ::testing::TestParamInfo<ScaleCase>& info)
    {
        return "Percent" + std::to_string (juce::roundToInt (info.param.scale * 100.0f));
    }

    juce::Image renderAt (EditorHost& host, float scale)
    {
        host.editor->chooseUserScale (scale);
        return render (*host.editor);
    }

    // Distance in pixels over which a row goes from 10% to 90% of the way
    // between two flat colours, scanning right from x0 (green channel, linear
    // between pixel centres); negative if the row never gets there.
    float edgeWidth (const juce::Image& image, int y, int x0, int x1, juce::Colour from, juce::Colour to)
    {
        const float a = from.getGreen(), b = to.getGreen();
        auto fraction = [&] (int x) { return ((float) image.getPixelAt (x, y).getGreen() - a) / (b - a); };
        auto crossing = [&] (float level) -> float
        {
            for (int x = x0; x < x1; ++x)
            {
                const float f0 = fraction (x), f1 = fraction (x + 1);
                if (f0 < level && f1 >= level)
                    return (float) x + (level - f0) / (f1 - f0);
            }
            return -1.0f;
        };
        const float low = crossing (0.1f), high = crossing (0.9f);
        return low < 0.0f || high < 0.0f ? -1.0f : high - low;
    }

    juce::Image upscaleTwice (const juce::Image& image)
    {
        juce::Image big (juce::Image::RGB, image.getWidth() * 2, image.getHeight() * 2, true);
        juce::Graphics g (big);
        g.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);
        g.drawImageTransformed (image, juce::AffineTransform::scale (2.0f));
        return big;
    }
}

class EditorAtScale : public ::testing::TestWithParam<ScaleCase> {};

TEST_P (EditorAtScale, MatchesReferenceImage)
{
    EditorHost host;
    host.open();
    const auto image = renderAt (host, GetParam().scale);
    ASSERT_EQ (image.getWidth(), GetParam().width);
    ASSERT_EQ (image.getHeight(), GetParam().height);
    EXPECT_TRUE (matchesReference (image, GetParam().reference));
}

// A press at the knob's centre scaled from the layout, then a drag of 50
// layout pixels (50 x scale on the screen), moves that knob's parameter by
// 50/250 of its range; the push button goes to 1 while held.
TEST_P (EditorAtScale, PressAtTheScaledCentreMovesThatKnob)
{
    const float s = GetParam().scale;
    struct Knob { QVFRotary Editor::* member; const char* id; juce::Rectangle<float> layoutBounds; };
    const Knob knobs[] = {
        { &Editor::timeKnob,     "timeId",     { 251, 255, 154, 159 } },
        { &Editor::toneKnob,     "toneId",     { 611, 255, 154, 159 } },
        { &Editor::mixKnob,      "mixId",      { 417, 72, 182, 182 } },
        { &Editor::kickButton,   "kickId",     { 845, 310, 90, 90 } },
        { &Editor::dirtKnob,     "bitcrushId", { 455, 400, 106, 106 } },
        { &Editor::predelayKnob, "predelayId", { 84, 308, 90, 90 } },
    };

    EditorHost host;
    host.open();
    auto& e = *host.editor;
    e.chooseUserScale (s);
    e.setVisible (true); // hit tests look at visible components only

    for (const auto& k : knobs)
    {
        auto& knob = e.*k.member;
        const auto centre = k.layoutBounds.getCentre() * s;
        ASSERT_EQ (e.getComponentAt (centre), &knob) << k.id;

        const float before = host.norm (k.id);
        const float direction = before <= 0.5f ? -1.0f : 1.0f; // up while there is room
        const auto to = centre.translated (0.0f, direction * 50.0f * s);
        auto event = [&] (juce::Point<float> at, juce::ModifierKeys mods)
        {
            const auto now = juce::Time::getCurrentTime();
            return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), knob.getLocalPoint (&e, at), mods, 1.0f,
                                     0.0f, 0.0f, 0.0f, 0.0f, &knob, &knob, now, knob.getLocalPoint (&e, centre), now, 1, at != centre);
        };

        knob.mouseDown (event (centre, juce::ModifierKeys::leftButtonModifier));
        if (knob.momentary)
        {
            EXPECT_EQ (host.norm (k.id), 1.0f) << k.id;
            knob.mouseUp (event (centre, {}));
            EXPECT_EQ (host.norm (k.id), 0.0f) << k.id;
            continue;
        }
        knob.mouseDrag (event (to, juce::ModifierKeys::leftButtonModifier));
        knob.mouseUp (event (to, {}));
        // Stepped parameters land on the nearest step.
        EXPECT_NEAR (host.norm (k.id) - before, -direction * 0.2f, 0.04f) << k.id << " at " << s;
        e.updateGui();
    }
}

INSTANTIATE_TEST_SUITE_P (Sizes, EditorAtScale, ::testing::ValuesIn (scaleCases), scaleName);

// At 200% the vector shapes and the 2x picture are drawn at the device's
// pixels: their edges are about half as wide as in the 100% image blown up.
TEST (EditorScaleSharpness, EdgesAt200PercentAreSharperThanAnUpscale)
{
    EditorHost host;
    host.open();
    const auto at100 = render (*host.editor);
    const auto at200 = renderAt (host, 2.0f);
    const auto upscaled = upscaleTwice (at100);

    // Rows through the layout (y in layout pixels), scanned over x in
    // layout pixels, from one flat colour into the other.
    struct Edge { const char* what; float y; float x0, x1; juce::Colour from, to; };
    const Edge edges[] = {
        { "decay knob face, left edge",  334.5f, 245.0f, 256.0f, Palette::panelGrey, Palette::darkGrey },
        { "decay arc (picture), outside", 331.0f, 234.0f, 242.0f, Palette::panelGrey, Palette::artworkCream },
        { "tone knob face, right edge",  334.5f, 760.0f, 772.0f, Palette::darkGrey, Palette::panelGrey },
    };

    for (const auto& edge : edges)
    {
        const int y = juce::roundToInt (edge.y * 2.0f);
        const int x0 = (int) (edge.x0 * 2.0f), x1 = (int) (edge.x1 * 2.0f);
        const float sharp = edgeWidth (at200, y, x0, x1, edge.from, edge.to);
        const float blurred = edgeWidth (upscaled, y, x0, x1, edge.from, edge.to);
        std::cout << "     " << edge.what << ": 10-90% edge " << sharp << " px at 200%, " << blurred
                  << " px in the 100% image upscaled 2x" << std::endl;
        ASSERT_GT (sharp, 0.0f) << edge.what;
        ASSERT_GT (blurred, 0.0f) << edge.what;
        EXPECT_LE (sharp, 1.2f) << edge.what;
        EXPECT_LE (sharp, 0.6f * blurred) << edge.what;
    }
}

TEST (EditorSize, ResizableWithLockedAspectBetween75And200Percent)
{
    EditorHost host;
    host.open();
    auto& e = *host.editor;
    EXPECT_TRUE (e.isResizable());
    auto* c = e.getConstrainer();
    ASSERT_NE (c, nullptr);
    EXPECT_NEAR (c->getFixedAspectRatio(), 1016.0 / 574.0, 1.0e-9);

    // What a host frame or the corner asks for, and what the editor takes.
    struct Ask { juce::Rectangle<int> asked; int width, height; float scale; };
    const Ask asks[] = {
        { { 0, 0, 3000, 2000 }, 2032, 1148, 2.0f },
        { { 0, 0, 1524, 861 }, 1524, 861, 1.5f },
        { { 0, 0, 300, 200 }, 762, 430, 0.75f },
        { { 0, 0, 1270, 600 }, 1270, 718, 1.25f },
    };
    for (const auto& a : asks)
    {
        e.setBoundsConstrained (a.asked);
        EXPECT_NEAR (e.getWidth(), a.width, 1) << a.asked.toString();
        EXPECT_NEAR (e.getHeight(), a.height, 1) << a.asked.toString();
        EXPECT_NEAR (e.getUserScale(), a.scale, 0.002f) << a.asked.toString();
        // The layout fills the window.
        const auto area = e.getLocalArea (&e.content, e.content.getLocalBounds().toFloat());
        EXPECT_NEAR (area.getRight(), (float) e.getWidth(), 0.01f);
        EXPECT_NEAR (area.getBottom(), (float) e.getHeight(), 0.01f);
    }
}

TEST (EditorSize, MenuOffersTheFiveSizesAndTicksTheCurrentOne)
{
    EditorHost host;
    host.open();
    auto& e = *host.editor;
    e.chooseUserScale (1.25f);

    juce::StringArray names, ticked;
    const auto menu = e.createSizeMenu();
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.itemID == 0)
            continue;
        names.add (item.text);
        if (item.isTicked)
            ticked.add (item.text);
    }
    EXPECT_EQ (names.joinIntoString (" "), "75% 100% 125% 150% 200%");
    EXPECT_EQ (ticked.joinIntoString (" "), "125%");
}

// The chosen size is kept in the per-user settings file, not in the state,
// and the next editor opens at it.
TEST (EditorSize, RememberedPerUserForTheNextEditor)
{
    {
        EditorHost host;
        host.open();
        juce::MemoryBlock before, after;
        host.processor.getStateInformation (before);
        host.editor->chooseUserScale (1.5f);
        host.processor.getStateInformation (after);
        EXPECT_EQ (before, after);
    }
    EXPECT_TRUE (EditorScale::settingsFile().existsAsFile());
    EXPECT_TRUE (EditorScale::settingsFile().isAChildOf (juce::File (std::getenv ("XDG_CONFIG_HOME"))));
    {
        EditorHost host (true);
        host.open();
        EXPECT_EQ (host.editor->getWidth(), 1524);
        EXPECT_EQ (host.editor->getHeight(), 861);

        // A resize by the corner or the host's frame is kept too, when the
        // editor closes at the latest.
        host.editor->setBoundsConstrained ({ 0, 0, 2032, 1148 });
    }
    EditorHost host (true);
    host.open();
    EXPECT_EQ (host.editor->getWidth(), 2032);
}

TEST (EditorSize, SettingsFileContents)
{
    struct Case { const char* text; float scale; };
    const Case cases[] = {
        { "scale=1.25\n", 1.25f },
        { "# comment\n  scale = 2 \n", 2.0f },
        { "scale=5\n", 2.0f },        // beyond the largest size
        { "scale=0.1\n", 0.75f },     // below the smallest
        { "scale=-1\n", 1.0f },
        { "scale=big\n", 1.0f },
        { "", 1.0f },
        { "\x01\x02garbage", 1.0f },
    };
    const auto file = EditorScale::settingsFile();
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    for (const auto& c : cases)
    {
        ASSERT_TRUE (file.replaceWithText (c.text));
        EXPECT_FLOAT_EQ (EditorScale::loadUserScale(), c.scale) << c.text;
    }
    file.deleteFile();
    EXPECT_FLOAT_EQ (EditorScale::loadUserScale(), 1.0f);

    // A folder that cannot be made: nothing saved, nothing thrown.
    const auto blocker = file.getParentDirectory();
    blocker.deleteRecursively();
    ASSERT_TRUE (blocker.replaceWithText ("a file where the folder should be"));
    EXPECT_FALSE (EditorScale::saveUserScale (1.5f));
    blocker.deleteFile();
}

// The desktop's scale times the user's choice; a host that scales the window
// itself replaces the desktop's scale instead of multiplying with it.
TEST (EditorSize, DesktopOrHostScaleTimesTheUsersChoice)
{
    EditorScale::overrideDesktopScale (2.0f);
    {
        EditorHost first;
        first.open();
        first.editor->chooseUserScale (1.25f);
    }
    EditorHost host (true);
    host.open();
    auto& e = *host.editor;
    EXPECT_EQ (e.getWidth(), 2540);
    EXPECT_EQ (e.getHeight(), 1435);
    EXPECT_FLOAT_EQ (e.getDesktopFactor(), 2.0f);
    EXPECT_FLOAT_EQ (e.getUserScale(), 1.25f);

    // The host's wrapper: the scale, then the editor's old bounds again.
    e.setScaleFactor (1.5f);
    e.setBounds (0, 0, 2540, 1435);
    e.timerCallback();
    EXPECT_EQ (e.getWidth(), 1270);
    EXPECT_EQ (e.getHeight(), 718);
    EXPECT_FLOAT_EQ (e.getTransform().mat11, 1.5f);
    EXPECT_FLOAT_EQ (e.getTransform().mat00, 1.5f);
    EXPECT_FLOAT_EQ (e.getUserScale(), 1.25f);

    e.setScaleFactor (1.0f);
    e.timerCallback();
    EXPECT_EQ (e.getWidth(), 2540);
    EXPECT_FLOAT_EQ (e.getUserScale(), 1.25f);
    EditorScale::overrideDesktopScale (0.0f);

    // Nothing of this reached the settings but the user's own choice.
    EXPECT_FLOAT_EQ (EditorScale::loadUserScale(), 1.25f);
}
