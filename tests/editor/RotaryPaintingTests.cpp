// Pointer geometry, number texts and single-control pictures of QVFRotary.
#include "EditorTestSupport.h"

#include "Palette.h"

#include <cstring>

namespace mp = murkcoil::parameters;

namespace
{
    juce::uint32 bitsOf (float f)
    {
        juce::uint32 u;
        // memcpy reads the float's bit pattern without breaking aliasing rules, so the check below
        // is exact rather than approximate.
        std::memcpy (&u, &f, sizeof u);
        return u;
    }

    struct PointerCase
    {
        const char* what;
        float w, h, v, sweep;
        float x1, y1, x2, y2;
    };
}

TEST (RotaryPainting, SweepsAreTheSinglePrecisionProducts)
{
    // Comparing bits rejects even a last-place rounding difference in the stored sweep constants.
    EXPECT_EQ (bitsOf (QVFRotary::pointerSweep), 0x4092c675u);
    EXPECT_EQ (bitsOf (QVFRotary::captionSweep), 0x4096cbe4u);
}

TEST (RotaryPainting, PointerGeometry)
{
    const float s1 = QVFRotary::pointerSweep, s4 = QVFRotary::captionSweep;
    // At 0.5 the line points straight up from (w/2, h/2). In the 90 case the outer end is 10 from
    // the top and the inner end lies at radius 22.5, which is w/4. At width 30 the outer radius is
    // 5 and the inner is 7.5, hence the reversed ends.
    const PointerCase cases[] = {
        { "pre-delay at 0.5", 90, 90, 0.5f, s1, 45.0f, 10.0f, 45.0f, 22.5f },
        { "pre-delay at 0",   90, 90, 0.0f, s1, 18.7f, 68.1f, 28.1f, 59.9f },
        { "pre-delay at 1",   90, 90, 1.0f, s1, 71.3f, 68.1f, 61.9f, 59.9f },
        { "decay at 0.5",    154, 159, 0.5f, s1, 77.0f, 12.5f, 77.0f, 41.0f },
        { "dirt at 0",       106, 106, 0.0f, s4, 22.6f, 83.4f, 34.3f, 71.7f },
        { "dirt at 0.5",     106, 106, 0.5f, s4, 53.0f, 10.0f, 53.0f, 26.5f },
        { "dirt at 1",       106, 106, 1.0f, s4, 83.4f, 83.4f, 71.7f, 71.7f },
        // Narrower than 40: the outer end lies inside the inner one.
        { "30 wide at 0.5",   30, 30, 0.5f, s1, 15.0f, 10.0f, 15.0f, 7.5f },
    };

    for (const auto& c : cases)
    {
        // pointerLine is static, so the geometry is checked without building a component.
        const auto line = QVFRotary::pointerLine (c.w, c.h, c.v, c.sweep);
        EXPECT_NEAR (line.getStartX(), c.x1, 0.06f) << c.what;
        EXPECT_NEAR (line.getStartY(), c.y1, 0.06f) << c.what;
        EXPECT_NEAR (line.getEndX(), c.x2, 0.06f) << c.what;
        EXPECT_NEAR (line.getEndY(), c.y2, 0.06f) << c.what;
    }
}

TEST (RotaryPainting, LcdTexts)
{
    // The integer part is padded to three digits and any fraction is kept unchanged, as in 33.5
    // giving "033.5".
    const std::pair<float, const char*> unsignedCases[] = {
        { 50.0f, "050" }, { 7.0f, "007" }, { 100.0f, "100" }, { 0.0f, "000" }, { 33.5f, "033.5" }, { 9.99f, "009.99" },
    };
    for (const auto& [raw, text] : unsignedCases)
        EXPECT_EQ (QVFRotary::unsignedLcdText (raw), text) << raw;

    const std::pair<float, const char*> signedCases[] = {
        { -5.0f, "-05" }, { 0.0f, "000" }, { 5.0f, "+05" }, { 12.0f, "+12" }, { -12.0f, "-12" }, { -0.5f, "-00.5" }, { -10.0f, "-10" },
    };
    for (const auto& [raw, text] : signedCases)
        EXPECT_EQ (QVFRotary::signedLcdText (raw), text) << raw;

    // Not a number falls to the last row of each table.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN matches no row of either table, so both functions give juce::String's own text for it.
    EXPECT_EQ (QVFRotary::unsignedLcdText (nan), juce::String (nan));
    EXPECT_EQ (QVFRotary::signedLcdText (nan), juce::String (nan));
}

TEST (RotaryPainting, ReadoutTextWithAndWithoutFormatter)
{
    TemplateEffectAudioProcessor processor;
    QVFRotary time (&processor.params, processor.paramData[mp::time]);
    // The text is followed by a space and the label, so pre-delay's "250 " ends in a space; dirt's
    // formatter replaces the number with "HI+".
    EXPECT_EQ (time.readoutText (2500.0f), "2500 ms");

    QVFRotary tone (&processor.params, processor.paramData[mp::tone]);
    EXPECT_EQ (tone.readoutText (0.0f), "0 %");

    QVFRotary predelay (&processor.params, processor.paramData[mp::predelay]);
    EXPECT_EQ (predelay.readoutText (250.0f), "250 ");

    QVFRotary dirt (&processor.params, processor.paramData[mp::dirt]);
    EXPECT_EQ (dirt.readoutText (3.0f), "HI+ ");
}

namespace
{
    juce::Image renderControl (TemplateEffectAudioProcessor& processor, const ParameterManager::ParamData& data,
                               int style, int size, float normalised)
    {
        // The normalised value is written to the manager before the knob exists, so the knob's
        // first paint already sees it.
        processor.params.setNormValue (data.id, normalised);
        QVFRotary knob (&processor.params, data);
        knob.style = style;
        knob.setBounds (0, 0, size, size);
        return render (knob);
    }

    // A size mismatch leaves differing at 0, so the width check keeps pictures of different widths
    // from counting as equal.
    bool sameImage (const juce::Image& a, const juce::Image& b) { return compareImages (a, b, 0).differing == 0 && a.getWidth() == b.getWidth(); }

    // The match is an exact ARGB match, alpha included; render returns RGB images.
    bool anyPixelOf (const juce::Image& image, juce::Colour colour)
    {
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getARGB() == colour.getARGB())
                    return true;
        return false;
    }
}

TEST (RotaryPainting, ValueShowsOnlyWhereTheStyleShowsIt)
{
    TemplateEffectAudioProcessor p;

    // The push button looks the same pressed or not.
    const auto& kick = p.paramData[mp::kick];
    EXPECT_TRUE (sameImage (renderControl (p, kick, 2, 90, 0.0f), renderControl (p, kick, 2, 90, 1.0f)));
    // The pointer knobs and the LCD readout do move.
    const auto& predelay = p.paramData[mp::predelay];
    const auto& mix = p.paramData[mp::mix];
    EXPECT_FALSE (sameImage (renderControl (p, predelay, 1, 90, 0.0f), renderControl (p, predelay, 1, 90, 1.0f)));
    EXPECT_FALSE (sameImage (renderControl (p, mix, 0, 182, 0.0f), renderControl (p, mix, 0, 182, 1.0f)));
    // The dirt caption changes with the step (the pointer is masked out by comparing the middle only).
    const auto lowest = renderControl (p, p.paramData[mp::dirt], 4, 106, 0.0f).getClippedImage ({ 35, 45, 36, 16 });
    const auto highest = renderControl (p, p.paramData[mp::dirt], 4, 106, 1.0f).getClippedImage ({ 35, 45, 36, 16 });
    EXPECT_FALSE (sameImage (lowest, highest));
}

TEST (RotaryPainting, StylesDrawTheirColours)
{
    TemplateEffectAudioProcessor p;
    const auto lcd = renderControl (p, p.paramData[mp::mix], 0, 182, 0.5f);
    EXPECT_TRUE (anyPixelOf (lcd, Palette::panelGrey));  // rim below the face
    EXPECT_TRUE (anyPixelOf (lcd, Palette::ringGrey));   // unlit segments
    EXPECT_TRUE (anyPixelOf (lcd, Palette::cream));      // lit digits
    // Probes a single pixel: the bottom centre must be rim grey and the top centre the dark face.
    EXPECT_EQ (lcd.getPixelAt (91, 179).getARGB(), Palette::panelGrey.getARGB());
    EXPECT_EQ (lcd.getPixelAt (91, 5).getARGB(), Palette::darkGrey.getARGB());

    const auto pointer = renderControl (p, p.paramData[mp::time], 1, 154, 0.5f);
    EXPECT_EQ (pointer.getPixelAt (77, 25).getARGB(), Palette::cream.getARGB());
    EXPECT_EQ (pointer.getPixelAt (77, 60).getARGB(), Palette::darkGrey.getARGB());

    // Without a formatter style 4 draws no caption: only face and pointer.
    auto noCaption = p.paramData[mp::dirt];
    noCaption.valueToText = nullptr;
    // Set to the top, so any caption that was drawn would show the highest step.
    p.params.setNormValue ("bitcrushId", 1.0f);
    QVFRotary bare (&p.params, noCaption);
    bare.style = 4;
    bare.setBounds (0, 0, 106, 106);
    const auto plain = render (bare);
    EXPECT_EQ (plain.getPixelAt (53, 53).getARGB(), Palette::darkGrey.getARGB());
    EXPECT_FALSE (anyPixelOf (plain.getClippedImage ({ 30, 40, 46, 26 }), Palette::cream));

    // An unknown style and an empty control draw nothing.
    QVFRotary unknown (&p.params, p.paramData[mp::time]);
    // Style 6 is outside the drawn styles, so not even the dark face should appear.
    unknown.style = 6;
    unknown.setBounds (0, 0, 90, 90);
    EXPECT_FALSE (anyPixelOf (render (unknown), Palette::darkGrey));
}
