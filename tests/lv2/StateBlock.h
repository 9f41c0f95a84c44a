#pragma once

// The parameter values in a state block as the plug-in stores it in LV2
// state: the framework's base-64 text (a byte count, a dot, six bits a
// character, least significant first) of its XML. Header-only, for hosts
// that cannot link the lilv host library.

#include <map>
#include <regex>
#include <string>

namespace lv2host
{
// By parameter ID; empty if the text holds none.
inline std::map<std::string, float> stateBlockValues (const std::string& text)
{
    const auto dot = text.find ('.');
    if (dot == std::string::npos || dot == 0)
        return {};
    const std::string alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    std::string bytes (std::stoul (text.substr (0, dot)), '\0');
    for (size_t k = dot + 1, bit = 0; k < text.size(); ++k)
        for (size_t v = alphabet.find (text[k]), j = 0; j < 6; ++j, ++bit)
            if (bit / 8 < bytes.size() && ((v >> j) & 1) != 0)
                bytes[bit / 8] = (char) (bytes[bit / 8] | (1 << (bit % 8)));

    std::map<std::string, float> values;
    const std::regex param ("<PARAM id=\"([A-Za-z]+)\" value=\"([-+0-9.eE]+|nan|-?inf)\"/>");
    for (std::sregex_iterator m (bytes.begin(), bytes.end(), param), end; m != end; ++m)
        values[(*m)[1]] = std::stof ((*m)[2]);
    return values;
}
} // namespace lv2host
