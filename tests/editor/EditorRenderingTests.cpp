// The editor drawn headless and compared with stored reference images.
#include "EditorTestSupport.h"

#include "Palette.h"

#include <map>

namespace
{
    struct RenderCase
    {
        const char* name;
        // Parameter id mapped to its normalised value in 0..1; an empty map leaves every parameter
        // at its default.
        std::map<juce::String, float> normalised; // parameters away from their defaults

        // Lets GoogleTest print a failing case by its name instead of dumping the struct's bytes.
        friend void PrintTo (const RenderCase& c, std::ostream* os) { *os << c.name; }
    };

    // Each name doubles as the reference image's name in matchesReference and, with hyphens
    // dropped, as the test's suffix.
    const RenderCase renderCases[] = {
        { "defaults", {} },
        { "all-minimum", { { "timeId", 0.0f }, { "toneId", 0.0f }, { "mixId", 0.0f }, { "kickId", 0.0f }, { "bitcrushId", 0.0f }, { "predelayId", 0.0f } } },
        { "all-maximum", { { "timeId", 1.0f }, { "toneId", 1.0f }, { "mixId", 1.0f }, { "kickId", 1.0f }, { "bitcrushId", 1.0f }, { "predelayId", 1.0f } } },
        { "dirt-lowest", { { "bitcrushId", 0.0f }, { "mixId", 0.07f } } },
        { "dirt-highest", { { "bitcrushId", 1.0f }, { "timeId", 0.25f }, { "predelayId", 0.5f } } },
    };
}

class EditorRendering : public ::testing::TestWithParam<RenderCase> {};

TEST_P (EditorRendering, MatchesReferenceImage)
{
    // Values are set before open so the editor shows them from construction, with no poll needed.
    EditorHost host;
    for (const auto& [id, value] : GetParam().normalised)
        host.set (id, value);
    host.open();

    const auto image = render (*host.editor);
    // A headless render comes out at the 1016 x 574 layout size, so a size mismatch fails here
    // before any pixel comparison.
    ASSERT_EQ (image.getWidth(), 1016);
    ASSERT_EQ (image.getHeight(), 574);
    EXPECT_TRUE (matchesReference (image, GetParam().name));
}

// GoogleTest names allow only letters, digits and underscores, so "all-minimum" becomes
// "allminimum".
INSTANTIATE_TEST_SUITE_P (States, EditorRendering, ::testing::ValuesIn (renderCases),
                          [] (const auto& testInfo) { return juce::String (testInfo.param.name).removeCharacters ("-").toStdString(); });

// The tolerance must still tell the states apart, or the comparisons above
// would pass whatever the knobs show.
TEST (EditorRenderingTolerance, DistinguishesEveryPairOfStates)
{
    // Images are pushed in renderCases order, so index i in the loops below names renderCases[i].
    std::vector<juce::Image> images;
    for (const auto& c : renderCases)
    {
        EditorHost host;
        for (const auto& [id, value] : c.normalised)
            host.set (id, value);
        host.open();
        images.push_back (render (*host.editor));
    }

    for (size_t i = 0; i < images.size(); ++i)
        for (size_t j = i + 1; j < images.size(); ++j)
        {
            // The same channel tolerance as the reference check, so "differing" counts pixels that
            // check would also count.
            const auto d = compareImages (images[i], images[j], referenceChannelTolerance);
            // Each pair must differ on more than three times the pixel count the reference check
            // forgives, leaving margin so no state could pass for another.
            EXPECT_GT (d.differing, 3 * (int) (referenceAllowedFraction * d.total)) << renderCases[i].name << " vs " << renderCases[j].name;
        }
}

// One step of a single pointer knob must already fail the comparison.
TEST (EditorRenderingTolerance, CatchesASmallPointerMove)
{
    EditorHost host;
    host.open();
    const auto before = render (*host.editor);
    // A small move from the default, shown through updateGui as a poll would show it, without
    // reopening the editor.
    host.set ("predelayId", 0.05f);
    host.editor->updateGui();
    const auto after = render (*host.editor);
    const auto d = compareImages (before, after, referenceChannelTolerance);
    // One allowed fraction is enough here: even this small move must exceed what matchesReference
    // tolerates.
    EXPECT_GT (d.differing, (int) (referenceAllowedFraction * d.total));
}

TEST (EmbeddedPicture, IsTwiceTheWindowAndFillsItExactly)
{
    EditorHost host;
    host.open();
    const auto& picture = host.editor->background;
    ASSERT_TRUE (picture.isValid());
    // Exactly double 1016 x 574, so each layout pixel maps to a 2 x 2 block of the picture.
    EXPECT_EQ (picture.getWidth(), 2032);
    EXPECT_EQ (picture.getHeight(), 1148);
    // Without an alpha channel the picture covers every pixel opaquely, leaving no gap for the
    // fill colour behind it.
    EXPECT_FALSE (picture.hasAlphaChannel());

    // No grey fill shows at the corners or edges.
    const auto image = render (*host.editor);
    // The four corners plus the middle of the top and bottom edges (508 is half of 1016).
    for (auto [x, y] : { std::pair { 0, 0 }, { 1015, 0 }, { 0, 573 }, { 1015, 573 }, { 508, 0 }, { 508, 573 } })
        EXPECT_NE (image.getPixelAt (x, y).getARGB(), Palette::editorFill.getARGB()) << x << "," << y;
}

TEST (EmbeddedPicture, SecondEditorReusesTheDecodedImage)
{
    EditorHost first, second;
    first.open();
    second.open();
    const juce::Image::BitmapData a (first.editor->background, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData b (second.editor->background, juce::Image::BitmapData::readOnly);
    // Equal pixel pointers mean both editors share one decoded image rather than each decoding its
    // own.
    EXPECT_EQ (a.data, b.data);
}

// Samples of the picture in its own pixels: the palette where the layout puts it.
TEST (EmbeddedPicture, CarriesTheLayoutInThePalette)
{
    EditorHost host;
    host.open();
    const auto& p = host.editor->background;
    // Layout coordinates are doubled and truncated: (328, 331 - 86.1) reads picture pixel (656,
    // 489).
    auto at = [&p] (float x, float y) { return p.getPixelAt ((int) (x * 2), (int) (y * 2)).getARGB(); };

    EXPECT_EQ (at (200, 480), Palette::panelGrey.getARGB());   // open field
    EXPECT_EQ (at (10, 570), Palette::teal.getARGB());         // bottom strip
    EXPECT_EQ (at (850, 555), Palette::teal.getARGB());        // where the maker link draws: nothing printed
    EXPECT_EQ (at (328, 331 - 86.1f), Palette::artworkCream.getARGB()); // top of the decay arc
    EXPECT_EQ (at (688 + 86.1f, 331), Palette::artworkCream.getARGB()); // side of the tone arc
    EXPECT_EQ (at (328, 331 + 86), Palette::panelGrey.getARGB());       // gap at the bottom of the arc
    EXPECT_EQ (at (507.5f, 546), Palette::darkGrey.getARGB()); // the deep middle scallop's outer ring
    EXPECT_EQ (at (95.25f, 546), Palette::teal.getARGB());     // below an ordinary scallop
}

TEST (MakerLink, LightsUpUnderTheMouse)
{
    CompanyLogo logo;
    logo.setBounds (0, 0, 321, 37);
    // Scans every pixel for the highest brightness, so only the lettering's colour is compared,
    // not the background.
    auto brightest = [&logo]
    {
        const auto image = render (logo);
        juce::Colour best (0xff000000);
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getBrightness() > best.getBrightness())
                    best = image.getPixelAt (x, y);
        return best.getARGB();
    };

    // A zero-position event whose source and origin are the logo, enough for the enter and exit
    // handlers.
    const juce::MouseEvent dummy (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                  &logo, &logo, juce::Time(), {}, juce::Time(), 1, false);
    EXPECT_EQ (brightest(), Palette::logoCream.getARGB());
    logo.mouseEnter (dummy);
    EXPECT_EQ (brightest(), Palette::logoHover.getARGB());
    logo.mouseExit (dummy);
    EXPECT_EQ (brightest(), Palette::logoCream.getARGB());
}

TEST (MakerLink, TextsNameOneAddress)
{
    EXPECT_EQ (CompanyLogo::displayText(), "QVF-AUDIO.COM");
    EXPECT_EQ (CompanyLogo::linkText(), "https://qvf-audio.com");
    // The shown text and the link must name the same domain as the build's maker-host macro.
    EXPECT_EQ (juce::URL (CompanyLogo::linkText()).getDomain(), MURKCOIL_MAKER_HOST);
}
