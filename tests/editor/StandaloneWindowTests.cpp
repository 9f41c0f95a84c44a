// The standalone app in a real X window (Xvfb): its screenshot must show the
// editor exactly as the headless rendering does.
#include "EditorTestSupport.h"

#include <thread>

namespace
{
    // Runs a command and ends it when the test ends.
    struct Process
    {
        juce::ChildProcess child;
        bool start (const juce::StringArray& args, int streams = 0) { return child.start (args, streams); }
        ~Process()
        {
            if (child.isRunning())
                child.kill();
        }
    };

    juce::Image renderOneRowDown (juce::Component& c)
    {
        juce::Image image (juce::Image::RGB, c.getWidth(), c.getHeight() + 1, true);
        {
            juce::Graphics g (image);
            g.setOrigin ({ 0, 1 });
            c.paintEntireComponent (g, true);
        }
        return image.getClippedImage ({ 0, 1, c.getWidth(), c.getHeight() }).createCopy();
    }

    // Top left of the editor inside the screenshot, found by sampling a grid of
    // the headless picture at every offset.
    std::optional<juce::Point<int>> locate (const juce::Image& screen, const juce::Image& editor)
    {
        std::vector<juce::Point<int>> samples;
        for (int y = 5; y < editor.getHeight(); y += 37)
            for (int x = 3; x < editor.getWidth(); x += 41)
                samples.push_back ({ x, y });

        const juce::Image::BitmapData s (screen, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData e (editor, juce::Image::BitmapData::readOnly);
        for (int oy = 0; oy + editor.getHeight() <= screen.getHeight(); ++oy)
            for (int ox = 0; ox + editor.getWidth() <= screen.getWidth(); ++ox)
            {
                int misses = 0;
                for (const auto& p : samples)
                {
                    const auto a = s.getPixelColour (ox + p.x, oy + p.y), b = e.getPixelColour (p.x, p.y);
                    if (std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue()) > 24
                        && ++misses > 4)
                        break;
                }
                if (misses <= 4)
                    return juce::Point<int> (ox, oy);
            }
        return std::nullopt;
    }
}

// At 100% and at 200%, the size saved in the user's settings.
class StandaloneWindow : public ::testing::TestWithParam<float> {};

TEST_P (StandaloneWindow, ScreenshotMatchesHeadlessRendering)
{
#ifndef MURKCOIL_STANDALONE_PATH
    GTEST_SKIP() << "the standalone app is not part of this build";
#else
    const juce::File app (MURKCOIL_STANDALONE_PATH), xvfb ("/usr/bin/Xvfb"), import ("/usr/bin/import");
    if (! app.existsAsFile() || ! xvfb.existsAsFile() || ! import.existsAsFile())
        GTEST_SKIP() << "needs the standalone app, Xvfb and ImageMagick's import";

    const float scale = GetParam();
    EditorHost host;
    host.open();
    host.editor->chooseUserScale (scale);
    const auto expected = render (*host.editor);

    // Fresh settings, so no saved window position or state is picked up; the
    // editor's size is the one under test.
    auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("murkcoil-standalone", "");
    ASSERT_TRUE (home.createDirectory());
    const auto settings = home.getChildFile (".config/MurkCoil/editor.settings");
    ASSERT_TRUE (settings.getParentDirectory().createDirectory());
    ASSERT_TRUE (settings.replaceWithText ("scale=" + juce::String (scale) + "\n"));

    // A display of our own, away from :0 where other programs look by default.
    Process server;
    juce::String display;
    for (int n = 100 + (int) (juce::Time::currentTimeMillis() % 100), tries = 0; tries < 20 && display.isEmpty(); ++n, ++tries)
    {
        if (juce::File ("/tmp/.X" + juce::String (n) + "-lock").exists())
            continue;
        if (! server.start ({ xvfb.getFullPathName(), ":" + juce::String (n), "-screen", "0", "2560x1600x24", "-nolisten", "tcp" }, 0))
            continue;
        const juce::File socket ("/tmp/.X11-unix/X" + juce::String (n));
        for (int wait = 0; wait < 100 && server.child.isRunning() && ! socket.exists(); ++wait)
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        if (server.child.isRunning() && socket.exists())
            display = ":" + juce::String (n);
        else if (server.child.isRunning())
            server.child.kill();
    }
    ASSERT_TRUE (display.isNotEmpty()) << "Xvfb did not start";

    Process standalone;
    ASSERT_TRUE (standalone.start ({ "/usr/bin/env", "DISPLAY=" + display, "HOME=" + home.getFullPathName(),
                                     "XDG_CONFIG_HOME=" + home.getChildFile (".config").getFullPathName(), app.getFullPathName() },
                                   0));

    const auto shotFile = home.getChildFile ("screen.png");
    std::optional<juce::Point<int>> origin;
    juce::Image screen;
    for (int attempt = 0; attempt < 40 && ! origin; ++attempt)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (500));
        ASSERT_TRUE (standalone.child.isRunning()) << "the standalone app exited";
        juce::ChildProcess grab;
        shotFile.deleteFile();
        if (! grab.start ({ import.getFullPathName(), "-display", display, "-window", "root", shotFile.getFullPathName() }, 0))
            continue;
        grab.waitForProcessToFinish (20000);
        screen = juce::ImageFileFormat::loadFrom (shotFile);
        if (screen.isValid())
            origin = locate (screen.convertedToFormat (juce::Image::RGB), expected);
    }

    ASSERT_TRUE (origin.has_value()) << "the editor never appeared; last screenshot in " << shotFile.getFullPathName();
    const auto shown = screen.getClippedImage ({ origin->x, origin->y, expected.getWidth(), expected.getHeight() })
                           .convertedToFormat (juce::Image::RGB);
    // Text whose baseline falls on a half pixel rounds to one row or the
    // other depending on where the editor sits in its window, so the headless
    // rendering is also made one row further down and the closer one counts.
    auto d = compareImages (shown, expected, referenceChannelTolerance);
    const auto shifted = compareImages (shown, renderOneRowDown (*host.editor), referenceChannelTolerance);
    if (shifted.differing < d.differing)
        d = shifted;
    EXPECT_LE (d.differing, (int) (referenceAllowedFraction * d.total))
        << scale << ": " << d.differing << " pixels differ (worst " << d.worst << ") at " << origin->toString()
        << "; screenshot in " << shotFile.getFullPathName();

    if (HasFailure())
    {
        juce::PNGImageFormat png;
        juce::FileOutputStream out (home.getChildFile ("editor-shown.png"));
        png.writeImageToStream (shown, out);
    }

    if (! HasFailure())
        home.deleteRecursively();
#endif
}

INSTANTIATE_TEST_SUITE_P (Sizes, StandaloneWindow, ::testing::Values (1.0f, 2.0f),
                          [] (const auto& testInfo) { return "Percent" + std::to_string (juce::roundToInt (testInfo.param * 100.0f)); });
