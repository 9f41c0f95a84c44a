/*
 * Paints the plug-in's artwork with JUCE graphics. drawBackground renders the editor picture into
 * an RGB image with all drawing given in editor pixels, and drawIcon renders a square icon in unit
 * coordinates at any size. The background is built in layers, each painting over the last: the
 * panel fill, then the teal band with its scallops (whose last step repaints everything above the
 * band), then the brush title, the logo, the arcs and the labels. All randomness in the title
 * comes from one generator with a fixed seed, drawn in a fixed order, so every render gives the
 * same picture. Text is drawn as outlines from textPath and scaled to measured boxes rather than
 * set by font size.
 */
#include "Artwork.h"

#include "Palette.h"

#include <cmath>

namespace Artwork
{
namespace
{
    // Everything below is in editor pixels; the picture is drawn at twice that.
    struct Label
    {
        const char* text;
        // bottom is where the baseline is placed, and bottom minus top is the height an "H" is
        // scaled to; MIX, for example, gets 17 px capitals.
        float centreX, top, bottom; // cap-height band
    };

    const Label labels[] = {
        { "MIX",   509.0f, 265.0f, 282.0f },
        { "DIRT",  509.0f, 368.0f, 384.0f },
        { "PRE",   129.0f, 418.0f, 434.0f },
        { "KICK",  890.0f, 418.0f, 434.0f },
        { "DECAY", 327.0f, 428.0f, 445.0f },
        { "TONE",  688.0f, 428.0f, 445.0f },
    };

    struct Arc { float cx, cy; };
    const Arc arcs[] = { { 328.0f, 331.0f }, { 688.0f, 331.0f } };
    constexpr float arcOuterRadius = 88.0f;
    constexpr float arcStroke = 3.75f;
    constexpr float arcHalfSpan = 0.75f * juce::MathConstants<float>::pi; // 270 degrees, gap at the bottom

    const juce::Rectangle<float> titleArea { 32.0f, 38.0f, 355.0f, 199.0f };
    const juce::Rectangle<float> logoArea { 724.0f, 80.0f, 216.0f, 119.0f };

    // Scallop band.
    constexpr float bandTop = 507.0f;
    constexpr float scallopPitch = 63.5f;
    // A regular scallop is a half ellipse 63.5 wide and 25 deep. Each ring inset shrinks both
    // radii by its width, so 31.75 x 25 becomes 27.25 x 20.5 and then 22.75 x 16.
    constexpr float scallopDepth = 25.0f;    // bottoms at about 532
    constexpr float outerRing = 4.5f;        // darkGrey
    constexpr float middleRing = 4.5f;       // ringGrey
    // One wider, deeper scallop spanning 441 to 574, drawn over the regular ones.
    constexpr float deepLeft = 441.0f, deepRight = 574.0f;
    constexpr float deepDepth = 41.0f;       // bottom at about 548

    constexpr juce::int64 seed = 0x4d75726b; // fixed: the picture is reproducible

    // Outline of a text, baseline at y 0.
    juce::Path textPath (const juce::Font& font, const juce::String& text)
    {
        juce::GlyphArrangement glyphs;
        // With the baseline at y 0, glyph outlines lie mostly at negative y; callers rely on this
        // when they translate by the baseline.
        glyphs.addLineOfText (font, text, 0.0f, 0.0f);
        juce::Path p;
        glyphs.createPath (p);
        return p;
    }

    float capHeight (const juce::Font& font)
    {
        // The outline height of "H" in this font is the reference for scaling labels to a
        // cap-height band.
        return textPath (font, "H").getBounds().getHeight();
    }

    void drawLabels (juce::Graphics& g)
    {
        // Height 100 only sets the outline's resolution; each label is rescaled to its band below.
        const juce::Font font = juce::Font (Embedded::lightTypeface()).withHeight (100.0f).withExtraKerningFactor (0.06f);
        const float cap = capHeight (font);

        g.setColour (Palette::artworkCream);
        for (const auto& l : labels)
        {
            auto p = textPath (font, l.text);
            // For MIX, s = 17 / cap, so the capitals span exactly 265 to 282.
            const float s = (l.bottom - l.top) / cap;
            const auto b = p.getBounds();
            // Scaling keeps the baseline at 0, so translating by bottom puts it on the band's
            // lower edge, and the scaled centre lands on centreX.
            p.applyTransform (juce::AffineTransform::scale (s).translated (l.centreX - b.getCentreX() * s, l.bottom));
            g.fillPath (p);
        }
    }

    void drawArcs (juce::Graphics& g)
    {
        g.setColour (Palette::artworkCream);
        // The stroke is centred on the path, so a radius of 88 - 1.875 = 86.125 puts its outer
        // edge at arcOuterRadius.
        const float r = arcOuterRadius - arcStroke / 2.0f;
        for (const auto& a : arcs)
        {
            juce::Path p;
            // JUCE measures arc angles clockwise from 12 o'clock, so -0.75π to 0.75π runs 270
            // degrees over the top.
            p.addCentredArc (a.cx, a.cy, r, r, 0.0f, -arcHalfSpan, arcHalfSpan, true);
            g.strokePath (p, juce::PathStrokeType (arcStroke, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
        }
    }

    // Lower half of an ellipse hanging from the band's top edge.
    juce::Path hangingHalfEllipse (float left, float right, float depth, float inset)
    {
        juce::Path p;
        const float cx = (left + right) / 2.0f;
        // Insetting both radii keeps the shape's top at bandTop. An inset as large as either
        // radius gives an empty path instead of an arc with a negative radius.
        const float rx = (right - left) / 2.0f - inset, ry = depth - inset;
        if (rx <= 0.0f || ry <= 0.0f)
            return p;
        p.startNewSubPath (cx - rx, bandTop);
        // The arc runs from -π/2 (9 o'clock) through -π (6 o'clock) to -3π/2 (3 o'clock), which is
        // the lower half only; closeSubPath then draws the straight top edge.
        p.addCentredArc (cx, bandTop, rx, ry, 0.0f, -juce::MathConstants<float>::halfPi, -1.5f * juce::MathConstants<float>::pi);
        p.closeSubPath();
        return p;
    }

    void drawScallop (juce::Graphics& g, float left, float right, float depth)
    {
        // The rings run round the curved edge only: the inner layers are filled
        // a little above the band's top so no seam shows there.
        g.setColour (Palette::darkGrey);
        g.fillPath (hangingHalfEllipse (left, right, depth, 0.0f));
        g.setColour (Palette::ringGrey);
        // Three nested fills, darkest first. Each is inset by the widths of the rings outside it,
        // so a 4.5 px band of each outer colour shows along the curve.
        g.fillPath (hangingHalfEllipse (left, right, depth, outerRing));
        g.setColour (Palette::panelGrey);
        g.fillPath (hangingHalfEllipse (left, right, depth, outerRing + middleRing));
    }

    void drawBand (juce::Graphics& g)
    {
        g.setColour (Palette::teal);
        // Teal fills the whole band first, so it shows below the scallops.
        g.fillRect (juce::Rectangle<float> (0.0f, bandTop, (float) editorWidth, (float) editorHeight - bandTop));

        // The loop runs while a scallop's left edge lies inside the width, so the last scallop may
        // spill past the right edge.
        for (int k = 0; (float) k * scallopPitch < (float) editorWidth; ++k)
        {
            const float left = (float) k * scallopPitch;
            drawScallop (g, left, left + scallopPitch, scallopDepth);
        }
        drawScallop (g, deepLeft, deepRight, deepDepth);

        // The scallops' open tops merge into the field.
        g.setColour (Palette::panelGrey);
        // This repaints everything above the band, so drawBand must run before the title, logo,
        // arcs and labels, or it would erase them.
        g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, (float) editorWidth, bandTop));
    }

    // A path with its edges shaken: smooth wobble plus fine grain, like paint
    // pushed by a dry brush.
    juce::Path roughen (const juce::Path& src, juce::Random& rnd, float wobble, float grain)
    {
        // Two random phases per call give each path a different wobble; 6.283 is about 2π.
        const float phase1 = rnd.nextFloat() * 6.283f, phase2 = rnd.nextFloat() * 6.283f;
        auto displace = [&] (juce::Point<float> p)
        {
            // Wobble varies smoothly with position and is bounded by ±wobble; grain adds
            // independent noise within ±grain/2 at each point.
            const float dx = wobble * std::sin (p.y * 0.21f + phase1) * std::cos (p.x * 0.07f + phase2)
                             + grain * (rnd.nextFloat() - 0.5f);
            const float dy = wobble * std::cos (p.x * 0.19f + phase2) * std::sin (p.y * 0.05f + phase1)
                             + grain * (rnd.nextFloat() - 0.5f);
            return p + juce::Point<float> (dx, dy);
        };

        juce::Path out;
        constexpr float step = 1.2f;
        // Flattens curves into straight segments with a 0.1 px tolerance under the identity
        // transform.
        for (juce::PathFlatteningIterator it (src, {}, 0.1f); it.next();)
        {
            const juce::Point<float> a (it.x1, it.y1), b (it.x2, it.y2);
            // Each segment is split into pieces at most 1.2 px long so the wobble follows the
            // edge; a 5 px segment gives ceil(4.17) = 5 pieces, and a zero-length segment still
            // gets one.
            const int n = std::max (1, (int) std::ceil (a.getDistanceFrom (b) / step));
            // The first segment of a sub-path starts a new one at its displaced start point; later
            // segments continue from the previous end.
            if (it.subPathIndex == 0)
                out.startNewSubPath (displace (a));
            for (int i = 1; i <= n; ++i)
                out.lineTo (displace (a + (b - a) * ((float) i / (float) n)));
            if (it.closesSubPath)
                out.closeSubPath();
        }
        return out;
    }

    // One word of the title: letters roughened, dry-brush streaks across them
    // and a few drops of paint around.
    void drawBrushWord (juce::Graphics& g, const juce::String& word, juce::Rectangle<float> area,
                        float slant, juce::Colour colour, juce::Random& rnd)
    {
        const juce::Font font = juce::Font (Embedded::boldTypeface()).withHeight (100.0f).withExtraKerningFactor (-0.02f);
        auto letters = textPath (font, word);
        const auto b = letters.getBounds();
        // Maps the letters' bounds exactly onto area, stretching them unevenly, then shears x by
        // slant times y. The shift back by half of slant * height centres the lean, about 5.5 px
        // for the top word.
        letters.applyTransform (juce::AffineTransform::translation (-b.getX(), -b.getY())
                                    .scaled (area.getWidth() / b.getWidth(), area.getHeight() / b.getHeight())
                                    .sheared (slant, 0.0f)
                                    .translated (area.getX() - slant * area.getHeight() * 0.5f, area.getY()));

        const auto rough = roughen (letters, rnd, 1.4f, 0.9f);
        g.setColour (colour);
        g.fillPath (rough);

        // Streaks where the brush ran dry, along the stroke direction.
        {
            juce::Graphics::ScopedSaveState state (g);
            // Clipping to the letters confines the streaks to the paint; the saved state restores
            // the full clip when the block ends.
            g.reduceClipRegion (rough);
            // Streaks in the background colour read as gaps in the paint.
            g.setColour (Palette::panelGrey);
            const auto box = rough.getBounds();
            for (int i = 0; i < 38; ++i)
            {
                const float y = box.getY() + rnd.nextFloat() * box.getHeight();
                const float x = box.getX() + rnd.nextFloat() * box.getWidth();
                // Each streak is 12 to 52 px long, nearly horizontal, and 0.4 to 1.3 px wide.
                const float len = 12.0f + rnd.nextFloat() * 40.0f;
                const float tilt = (rnd.nextFloat() - 0.5f) * 3.0f;
                juce::Path streak;
                streak.startNewSubPath (x, y);
                streak.quadraticTo (x + len * 0.5f, y + tilt, x + len, y + tilt * 0.3f);
                g.strokePath (streak, juce::PathStrokeType (0.4f + rnd.nextFloat() * 0.9f, juce::PathStrokeType::curved,
                                                            juce::PathStrokeType::rounded));
            }
        }

        g.setColour (colour);
        const auto box = rough.getBounds();
        for (int i = 0; i < 14; ++i)
        {
            const float x = box.getX() + rnd.nextFloat() * box.getWidth();
            // Candidates may fall up to 3 px above or below the letters. Only those inside
            // titleArea and outside the letters are drawn, so fewer than 14 drops can appear.
            const float y = box.getY() - 3.0f + rnd.nextFloat() * (box.getHeight() + 6.0f);
            const float d = 0.8f + rnd.nextFloat() * 2.2f;
            if (titleArea.contains (x, y) && ! rough.contains (x, y))
                g.fillEllipse (x - d / 2.0f, y - d / 2.0f, d, d * (0.7f + rnd.nextFloat() * 0.6f));
        }
    }

    void drawTitle (juce::Graphics& g)
    {
        // Both words draw from this one generator in turn, so swapping the two calls would change
        // the shapes of both words.
        juce::Random rnd (seed);
        const auto inner = titleArea.reduced (6.0f, 4.0f);
        const auto top = inner.withHeight (inner.getHeight() * 0.48f);
        // The top word takes 48% of the inner height and the bottom starts at 52%, leaving a gap
        // of about 7.6 px between the words.
        const auto bottom = inner.withTrimmedTop (inner.getHeight() * 0.52f);
        // Trimming opposite sides by 20 px staggers the words: the first sits to the left, the
        // second to the right.
        drawBrushWord (g, "MURK", top.withTrimmedRight (20.0f), 0.12f, Palette::darkGrey, rnd);
        drawBrushWord (g, "COIL", bottom.withTrimmedLeft (20.0f), 0.12f, Palette::teal, rnd);
    }

    void drawLogo (juce::Graphics& g)
    {
        g.setColour (Palette::artworkCream);

        // "QVF" in bold capitals across the top, "AUDIO" spaced out beneath a rule.
        const juce::Font bold = juce::Font (Embedded::boldTypeface()).withHeight (100.0f);
        auto letters = textPath (bold, "QVF");
        auto b = letters.getBounds();
        const auto markArea = logoArea.withHeight (76.0f);
        // A uniform scale fits the letters inside 216 x 76 without distorting them.
        const float s = std::min (markArea.getWidth() / b.getWidth(), markArea.getHeight() / b.getHeight());
        // Centres the letters horizontally and aligns their top with the top of the mark area.
        letters.applyTransform (juce::AffineTransform::translation (-b.getCentreX(), -b.getY())
                                    .scaled (s)
                                    .translated (markArea.getCentreX(), markArea.getY()));
        g.fillPath (letters);

        const float ruleY = logoArea.getY() + 86.0f;
        // The rule is inset 4 px on each side, 2.5 px thick, and sits 86 px below the logo's top.
        g.fillRect (juce::Rectangle<float> (logoArea.getX() + 4.0f, ruleY, logoArea.getWidth() - 8.0f, 2.5f));

        const juce::Font light = juce::Font (Embedded::lightTypeface()).withHeight (100.0f).withExtraKerningFactor (0.6f);
        auto word = textPath (light, "AUDIO");
        b = word.getBounds();
        const float cap = 19.0f;
        // A uniform scale makes the word's outline 19 px high; its bottom then sits on logoArea's
        // bottom, at y 199.
        const float ws = cap / b.getHeight();
        word.applyTransform (juce::AffineTransform::translation (-b.getCentreX(), -b.getBottom())
                                 .scaled (ws)
                                 .translated (logoArea.getCentreX(), logoArea.getBottom()));
        g.fillPath (word);
    }
}

juce::Image drawIcon (int size)
{
    // In units of the icon's side: a panel tile with the picture's scalloped
    // teal band, and a coiled spring across it.
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);
    const float s = (float) size;
    g.addTransform (juce::AffineTransform::scale (s));

    // Tiny icons keep whole-pixel margins and lines.
    const float px = 1.0f / s;
    // px is one image pixel in unit coordinates. At size 16 it is 0.0625, which is above 0.04, so
    // the margin is one pixel; at size 256 the margin is 0.04.
    const float margin = std::max (px, 0.04f);
    const juce::Rectangle<float> tile (margin, margin, 1.0f - 2.0f * margin, 1.0f - 2.0f * margin);
    juce::Path tilePath;
    tilePath.addRoundedRectangle (tile, 0.16f);
    g.setColour (Palette::darkGrey);
    g.fillPath (tilePath);
    g.setColour (Palette::panelGrey);
    // Scaling the same path about the centre (0.5, 0.5) pulls each edge in by one pixel, leaving a
    // 1 px darkGrey border.
    g.fillPath (tilePath, juce::AffineTransform::scale ((tile.getWidth() - 2.0f * px) / tile.getWidth(),
                                                        (tile.getHeight() - 2.0f * px) / tile.getHeight(),
                                                        0.5f, 0.5f));

    {
        juce::Graphics::ScopedSaveState state (g);
        // Clipping to the tile makes the band and scallops stop at its rounded corners.
        g.reduceClipRegion (tilePath);
        const float top = 0.70f;
        g.setColour (Palette::teal);
        g.fillRect (juce::Rectangle<float> (0.0f, top, 1.0f, 1.0f - top));
        // Three scallops hanging from the band's top edge, ringed as in the picture.
        const int scallops = 3;
        const float pitch = 1.0f / (float) scallops, depth = 0.09f;
        const float ring = std::max (px, 0.018f);
        for (int k = 0; k < scallops; ++k)
        {
            const float cx = pitch * ((float) k + 0.5f);
            const auto ellipse = [&] (float inset) {
                // These are full ellipses centred on the band's top edge; their upper halves are
                // covered by the fill at the end of this block.
                return juce::Rectangle<float> (cx - pitch / 2.0f + inset, top - depth + inset,
                                               pitch - 2.0f * inset, 2.0f * (depth - inset));
            };
            g.setColour (Palette::darkGrey);
            g.fillEllipse (ellipse (0.0f));
            g.setColour (Palette::ringGrey);
            g.fillEllipse (ellipse (ring));
            g.setColour (Palette::panelGrey);
            g.fillEllipse (ellipse (2.0f * ring));
        }
        // The colour is still panelGrey from the last scallop layer; this fill covers everything
        // above the band, including the upper halves of the ellipses.
        g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, 1.0f, top));
    }

    // The spring: a stretched loop curve, its shadow first; fewer turns and
    // no shadow where the pixels are few, so that each turn stays apart.
    const int loops = size < 32 ? 2 : size < 64 ? 3 : 4;
    const float left = 0.17f, right = 0.83f, centreY = 0.42f, height = 0.17f;
    // With 4 loops, stretch is 0.59 * 0.66 / 5.18, about 0.075.
    const float stretch = 0.59f * (right - left) / ((float) loops + 1.18f);
    juce::Path spring;
    // Each turn is drawn with 64 line segments.
    const int steps = 64 * loops;
    for (int i = 0; i <= steps; ++i)
    {
        const float u = (float) i / (float) steps;
        const float t = u * (float) loops * juce::MathConstants<float>::twoPi;
        // x moves steadily from left + stretch to right - stretch while the sine swings it back
        // and forth. Where stretch exceeds the advance per radian, x runs backwards and the curve
        // loops; with 4 loops the advance is about 0.02 per radian against a stretch of 0.075.
        const float x = left + stretch + (right - left - 2.0f * stretch) * u - stretch * std::sin (t);
        // y starts at the top of a turn, centreY - height = 0.25, and returns there after each
        // turn.
        const float y = centreY - height * std::cos (t);
        if (i == 0)
            spring.startNewSubPath (x, y);
        else
            spring.lineTo (x, y);
    }
    const float stroke = std::max (px, 0.055f);
    const juce::PathStrokeType type (stroke, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    if (size >= 32)
    {
        g.setColour (Palette::darkGrey);
        // The shadow is offset down and right by a fraction of the stroke width and drawn first,
        // so the cream spring covers most of it.
        g.strokePath (spring, type, juce::AffineTransform::translation (0.35f * stroke, 0.45f * stroke));
    }
    g.setColour (Palette::artworkCream);
    g.strokePath (spring, type);
    return image;
}

juce::Image drawBackground()
{
    // An RGB image has no alpha, so the panelGrey fill below sets every pixel.
    juce::Image image (juce::Image::RGB, (int) (editorWidth * scale), (int) (editorHeight * scale), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));

    g.fillAll (Palette::panelGrey);
    drawBand (g);
    drawTitle (g);
    drawLogo (g);
    drawArcs (g);
    drawLabels (g);
    return image;
}
}
