/*
 * Implements a control bound to one parameter that paints one of six styles from a cached
 * normalised and raw value, refreshed only by pollValue. A right click opens the text box on a
 * knob, a momentary press pulses the value up and back down, and any other press opens a host
 * gesture that drags update and the release closes. Typed text is clipped to the parameter's
 * range, and every value sent to the manager is normalised and limited to 0..1.
 */
#include "QVFRotary.h"

#include "Palette.h"

#include <cmath>

namespace
{
    // Geometry and text sizes of the painting styles.
    constexpr float lcdRimStyle0 = 5.0f;
    constexpr float lcdRimStyle3 = 3.0f;
    constexpr float lcdHeightStyle0 = 84.0f;
    constexpr float lcdHeightStyle3 = 48.0f;
    constexpr float readoutHeight = 24.0f;
    constexpr float pointerThickness = 3.0f;
    constexpr float buttonCorner = 22.0f;
    // Three digits: the width unsignedLcdText pads to, and the whole text shown for a signed zero.
    constexpr const char* unlitSegments = "000";
    constexpr int boxWidth = 100;
    constexpr int boxHeight = 30;
    constexpr int boxLift = 5;

    float limit01 (float x) { return std::max (0.0f, std::min (1.0f, x)); }
}

// pointerLine centres the sweep on straight up, so 1.46 pi leaves a 0.54 pi gap at the bottom.
const float QVFRotary::pointerSweep = juce::MathConstants<float>::pi * 1.46f;
const float QVFRotary::captionSweep = juce::MathConstants<float>::pi * 1.5f;

QVFRotary::QVFRotary (ParameterManager* m, ParamData data)
    : manager (m), paramData (std::move (data))
{
    // Drawn as the parameter stands until the first poll.
    currentValue = dragStartValue = manager->getNormValue (paramData.id);
    currentRaw = rawValue();

    lcdFont = juce::Font (Embedded::lcdTypeface());
    lightFont = juce::Font (Embedded::lightTypeface());

    // The box stays hidden until opened; this control hears its Return and focus loss.
    textEditor.addListener (this);
    addChildComponent (textEditor);
    textEditor.setVisible (false);
    textEditor.setFont (lcdFont);
}

QVFRotary::~QVFRotary()
{
    // Without this, a knob destroyed mid-drag would leave the host's gesture open.
    if (dragging)
        manager->endGesture (paramData.id);
}

float QVFRotary::normalisedDefault() const
{
    return limit01 (paramData.range.convertTo0to1 (paramData.defaultValue));
}

float QVFRotary::rawValue() const
{
    return manager->apvts.getRawParameterValue (paramData.id)->load();
}

void QVFRotary::pollValue()
{
    const float n = manager->getNormValue (paramData.id);
    const float raw = rawValue();
    // Both, so that a pair read across a change is set right at the next poll.
    if (n != currentValue || raw != currentRaw)
    {
        currentValue = n;
        currentRaw = raw;
        repaint();
    }
}

void QVFRotary::mouseDown (const juce::MouseEvent& e)
{
    if (! isEnabled())
        return;

    if (isEditing)
        textEditor.setVisible (false);

    // Drags measure from the value held at the press, not from the live one.
    dragStartValue = currentValue;

    // A right click never moves the control: it opens a knob's text box and
    // leaves a push button alone.
    editGesture = e.mods.isPopupMenu();
    if (editGesture)
    {
        if (! momentary)
            openTextEditor();
        return;
    }

    if (momentary)
        manager->setNormValue (paramData.id, limit01 (currentValue + 1.0f));
    else if (! dragging)
    {
        dragging = true;
        manager->beginGesture (paramData.id);
    }
}

void QVFRotary::mouseDrag (const juce::MouseEvent& e)
{
    if (! isEnabled() || momentary || editGesture)
        return;

    // Moving up raises the value, and 250 px covers the whole range. Example: start 0.5, dragged
    // 50 px up (distance -50), gives 0.5 + 50/250 = 0.7.
    const auto v = (float) ((double) dragStartValue + (double) e.getDistanceFromDragStartY() / -(double) dragPixelsPerRange);
    if (dragging)
        manager->setNormValueInGesture (paramData.id, limit01 (v));
    else
        manager->setNormValue (paramData.id, limit01 (v));
}

void QVFRotary::mouseUp (const juce::MouseEvent&)
{
    // Ends the press's gesture even if the knob was disabled meanwhile.
    if (dragging)
    {
        dragging = false;
        manager->endGesture (paramData.id);
    }
    if (! isEnabled())
        return;

    if (momentary && ! editGesture)
        manager->setNormValue (paramData.id, limit01 (currentValue - 1.0f));
}

void QVFRotary::mouseDoubleClick (const juce::MouseEvent&)
{
    if (! isEnabled())
        return;

    // Inside the second press's gesture.
    if (dragging)
        manager->setNormValueInGesture (paramData.id, limit01 (normalisedDefault()));
    else
        manager->setNormValue (paramData.id, limit01 (normalisedDefault()));
}

void QVFRotary::textEditorReturnKeyPressed (juce::TextEditor&) { updateValue(); }
void QVFRotary::textEditorFocusLost (juce::TextEditor&) { updateValue(); }

void QVFRotary::openTextEditor()
{
    isEditing = true;
    // Fills the box from the live parameter value, not from the held currentRaw.
    textEditor.setText (juce::String (rawValue()), false);
    textEditor.setVisible (true);
    textEditor.toFront (false);
    // Focus can only be grabbed by a showing component; off screen, the box opens without focus.
    if (textEditor.isShowing())
        textEditor.grabKeyboardFocus();
    textEditor.selectAll();
}

void QVFRotary::updateValue()
{
    isEditing = false;
    repaint();
    textEditor.setVisible (false);

    // Limited to the range first: the same result, without the range's
    // debug assertion for values outside it.
    const float x = paramData.range.getRange().clipValue (textEditor.getText().getFloatValue());
    const float n = paramData.range.convertTo0to1 (x);
    manager->setNormValue (paramData.id, limit01 (n));
}

void QVFRotary::resized()
{
    // Centred and lifted 5 px. Example: an 84 x 84 knob puts the 100 x 30 box at (-8, 22),
    // overhanging the sides.
    textEditor.setBounds ((getWidth() - boxWidth) / 2, (getHeight() - boxHeight) / 2 - boxLift, boxWidth, boxHeight);
}

juce::Line<float> QVFRotary::pointerLine (float w, float h, float v, float sweep)
{
    // Value 0 points sweep/2 left of straight up and value 1 sweep/2 right of it; subtracting
    // halfPi turns screen angle 0 (right) to up. Example: v = 0.5 gives phi = -pi/2, straight up.
    const float phi = v * sweep - sweep / 2.0f - juce::MathConstants<float>::halfPi;
    const float cx = w / 2.0f, cy = h / 2.0f;
    // Both radii come from the width alone, so the height only moves the centre.
    const float rOut = w / 2.0f - 10.0f, rIn = w / 4.0f;
    return { cx + rOut * std::cos (phi), cy + rOut * std::sin (phi),
             cx + rIn * std::cos (phi), cy + rIn * std::sin (phi) };
}

juce::String QVFRotary::unsignedLcdText (float raw)
{
    const juce::String s (raw);
    // Pads the whole part to three digits: 5 gives "005", 42 gives "042", 5.5 gives "005.5".
    if (raw < 10.0f) return "00" + s;
    if (raw < 100.0f) return "0" + s;
    return s;
}

juce::String QVFRotary::signedLcdText (float raw)
{
    const juce::String s (raw);
    // Example: -3 gives "-03", 0 gives the unlit pattern, 3 gives "+03", 12 gives "+12"; -12 keeps
    // String's own sign.
    if (raw > -10.0f && raw < 0.0f) return "-0" + juce::String (std::abs (raw));
    if (raw == 0.0f) return unlitSegments;
    if (raw > 0.0f && raw < 10.0f) return "+0" + s;
    if (raw >= 10.0f) return "+" + s;
    return s;
}

juce::String QVFRotary::readoutText (float raw) const
{
    // Without a formatter the plain number is used, e.g. 0.5 with label "dB" reads "0.5 dB".
    const auto value = paramData.valueToText ? paramData.valueToText (raw) : juce::String (raw);
    return value + " " + paramData.label;
}

void QVFRotary::drawPointer (juce::Graphics& g, float sweep) const
{
    const auto line = pointerLine ((float) getWidth(), (float) getHeight(), currentValue, sweep);
    juce::Path p;
    p.startNewSubPath (line.getStart());
    p.lineTo (line.getEnd());
    g.setColour (Palette::cream);
    g.strokePath (p, juce::PathStrokeType (pointerThickness, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
}

void QVFRotary::drawLcd (juce::Graphics& g, float height, const juce::String& valueText) const
{
    const auto r = getLocalBounds().toFloat();
    // Example: style 0 passes 84, so digits draw 67.2 px high at 80% width.
    g.setFont (lcdFont.withHeight (height * Palette::lcdHeightFactor).withHorizontalScale (Palette::lcdWidthFactor));
    g.setColour (Palette::ringGrey);
    // The grey pattern is drawn first, and the value is drawn over it in the same centred box so
    // unlit positions show through.
    g.drawText (unlitSegments, r, juce::Justification::centred, true);
    g.setColour (Palette::cream);
    g.drawText (valueText, r, juce::Justification::centred, true);
}

void QVFRotary::paint (juce::Graphics& g)
{
    const auto r = getLocalBounds().toFloat();
    const float h = r.getHeight();

    switch (style)
    {
        case 0:
        case 3:
        {
            // The dark face is drawn rim pixels shorter than the grey disc behind it, leaving a
            // grey crescent at the bottom.
            const float rim = style == 0 ? lcdRimStyle0 : lcdRimStyle3;
            g.setColour (Palette::panelGrey);
            g.fillEllipse (r);
            g.setColour (Palette::darkGrey);
            g.fillEllipse (r.withHeight (std::max (0.0f, h - rim)));
            if (style == 0)
                drawLcd (g, lcdHeightStyle0, unsignedLcdText (currentRaw));
            else
                drawLcd (g, lcdHeightStyle3, signedLcdText (currentRaw));
            break;
        }
        case 1:
            g.setColour (Palette::darkGrey);
            g.fillEllipse (r);
            drawPointer (g, pointerSweep);
            break;
        case 2:
            g.setColour (Palette::darkGrey);
            g.fillRoundedRectangle (r, buttonCorner);
            break;
        case 4:
            g.setColour (Palette::darkGrey);
            g.fillEllipse (r);
            drawPointer (g, captionSweep);
            if (paramData.valueToText)
            {
                g.setColour (Palette::cream);
                // No font is set in this branch, so the caption uses the Graphics' current font.
                g.drawText (paramData.valueToText (currentRaw), r, juce::Justification::centred, true);
            }
            break;
        case 5:
            g.setFont (lightFont.withHeight (readoutHeight));
            g.setColour (Palette::cream);
            g.drawText (readoutText (currentRaw), r, juce::Justification::centred, true);
            break;
        default:
            break;
    }
}
