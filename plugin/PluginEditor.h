#pragma once

#include "CompanyLogo.h"
#include "PluginProcessor.h"
#include "QVFRotary.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The plug-in window: background picture, six knobs, two text readouts and
// the maker link, kept current by a 20 ms poll. The layout is drawn at
// 1016 x 574 and scaled as one picture from 75% to 200%.
class TemplateEffectAudioProcessorEditor : public juce::AudioProcessorEditor,
                                           public juce::Timer
{
public:
    explicit TemplateEffectAudioProcessorEditor (TemplateEffectAudioProcessor&);
    ~TemplateEffectAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;
    void mouseDown (const juce::MouseEvent&) override;
    void setScaleFactor (float) override;

    // Copies every changed value into its control and repaints it.
    void updateGui();

    // The user's size as a factor of 1016 x 574 (the desktop's scale apart).
    float getUserScale() const noexcept { return userScale; }
    // Resizes the window and remembers the choice for new editors.
    void chooseUserScale (float scale);
    // The right-click menu of sizes, the current one ticked; item IDs are
    // 1 + the index in EditorScale::menuChoices.
    juce::PopupMenu createSizeMenu() const;
    // The factor the editor applies itself for the desktop (1 while a host
    // scales the window).
    float getDesktopFactor() const noexcept { return desktopFactor; }
    // The factor from logical layout pixels to editor pixels.
    juce::AffineTransform getLayoutTransform() const { return content.getTransform(); }

    static constexpr int editorWidth = 1016;
    static constexpr int editorHeight = 574;
    static constexpr int pollIntervalMs = 20;

    // Holds every child at its 1016 x 574 position and draws the picture; its
    // transform scales the whole layout.
    class Layout : public juce::Component
    {
    public:
        explicit Layout (const juce::Image& picture);
        void paint (juce::Graphics&) override;

    private:
        const juce::Image& picture;
    };

    // The picture decoded once for all open editors, and let go with the
    // last (on the message thread). Not the framework's image cache: its
    // timer would outlive the editors and be destroyed at the framework's
    // shutdown, on whatever thread a host unloads the plug-in from.
    struct Picture
    {
        Picture();
        juce::Image image;
    };

    TemplateEffectAudioProcessor& audioProcessor;
    juce::SharedResourcePointer<Picture> picture;
    juce::Image background;
    Layout content { background };
    CompanyLogo logo;
    QVFRotary timeReadout;
    QVFRotary toneReadout;
    QVFRotary timeKnob;
    QVFRotary toneKnob;
    QVFRotary mixKnob;
    QVFRotary kickButton;
    QVFRotary dirtKnob;
    QVFRotary predelayKnob;

private:
    // Saves the size when a corner drag ends.
    struct SizeConstrainer : juce::ComponentBoundsConstrainer
    {
        std::function<void()> onResizeEnd;
        void resizeEnd() override { if (onResizeEnd) onResizeEnd(); }
    };

    // Shows its grip only under the mouse, so the picture stays as drawn.
    struct SizeCorner : juce::ResizableCornerComponent
    {
        using juce::ResizableCornerComponent::ResizableCornerComponent;
        void paint (juce::Graphics& g) override
        {
            if (isMouseOverOrDragging())
                juce::ResizableCornerComponent::paint (g);
        }
    };

    void applySize();
    void updateLimits();
    void saveSizeNow();

    SizeConstrainer constrainer;
    SizeCorner corner { this, &constrainer };
    float userScale = 1.0f;
    float savedScale = 1.0f;       // as the settings file holds it
    float desktopFactor = 1.0f;
    bool applyingSize = false;
    bool hostScaleChanged = false; // resize once the host's wrapper has settled
    int saveCountdown = -1;        // poll ticks until a host resize is saved

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TemplateEffectAudioProcessorEditor)
};
