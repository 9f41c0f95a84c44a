#pragma once

// X errors as a GUI host handles them: counted, not fatal. Without a window
// manager some atoms the framework's windows name do not exist, and the server
// answers those property changes with errors; Xlib's default handler would end
// the process. A JUCE application installs a handler like this; a console
// host must do it itself.
namespace xerrors
{
void carryOn();
int count();
} // namespace xerrors
