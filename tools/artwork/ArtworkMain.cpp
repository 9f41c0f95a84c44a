// Writes the editor's background picture, or the application icons, as PNG.
// Usage: murkcoil_artwork_tool <output.png>
//        murkcoil_artwork_tool --icons <directory>   (murkcoil-<size>.png for each size)
#include "Artwork.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
bool writePng (const juce::Image& image, const juce::File& out)
{
    // JUCE's FileOutputStream appends to an existing file, so the old file is removed first or a
    // stale image's bytes would precede the new one.
    out.deleteFile();
    juce::FileOutputStream stream (out);
    juce::PNGImageFormat png;
    if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
    {
        std::cerr << "cannot write " << out.getFullPathName() << "\n";
        return false;
    }
    std::cout << "wrote " << out.getFullPathName() << " (" << image.getWidth() << " x " << image.getHeight() << ")\n";
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    // Icon mode needs exactly three arguments with "--icons" first; any other count than two is a
    // usage error.
    const bool icons = argc == 3 && juce::String (argv[1]) == "--icons";
    if (argc != 2 && ! icons)
    {
        std::cerr << "usage: " << argv[0] << " output.png\n"
                  << "       " << argv[0] << " --icons directory\n";
        // Exit code 2 marks bad usage, 1 a failed write or directory.
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    // getChildFile keeps an absolute argument as given and resolves a relative one against this
    // directory.
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    if (! icons)
        return writePng (Artwork::drawBackground(), cwd.getChildFile (argv[1])) ? 0 : 1;

    const auto dir = cwd.getChildFile (argv[2]);
    if (! dir.createDirectory())
    {
        std::cerr << "cannot create " << dir.getFullPathName() << "\n";
        return 1;
    }
    // Stops at the first failed write, leaving the icons already written; size 48 goes to
    // murkcoil-48.png.
    for (int size : Artwork::iconSizes)
        if (! writePng (Artwork::drawIcon (size), dir.getChildFile ("murkcoil-" + juce::String (size) + ".png")))
            return 1;
    return 0;
}
