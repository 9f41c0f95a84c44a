/*
 * Builds the editor's typefaces from font data compiled into the binary, and hands out the
 * embedded background data with its size. Each typeface function makes a fresh object on every
 * call, so callers keep their own.
 */
#include "Palette.h"

#include "MurkCoilBinaryData.h"

namespace Embedded
{
    juce::Typeface::Ptr boldTypeface()
    {
        return juce::Typeface::createSystemTypefaceFor (BinaryData::temp_binary_data_13, (size_t) BinaryData::temp_binary_data_13Size);
    }

    juce::Typeface::Ptr lightTypeface()
    {
        return juce::Typeface::createSystemTypefaceFor (BinaryData::temp_binary_data_16, (size_t) BinaryData::temp_binary_data_16Size);
    }

    juce::Typeface::Ptr lcdTypeface()
    {
        return juce::Typeface::createSystemTypefaceFor (BinaryData::temp_binary_data_21, (size_t) BinaryData::temp_binary_data_21Size);
    }

    const void* backgroundData() { return BinaryData::temp_binary_data_10; }
    int backgroundSize() { return BinaryData::temp_binary_data_10Size; }
}
