/*
 * Installs an Xlib error handler that counts each X error atomically instead of ending the
 * process.
 */
#include "XErrors.h"

#include <X11/Xlib.h>

#include <atomic>

namespace
{
std::atomic<int> errors { 0 };

int countError (Display*, XErrorEvent*)
{
    ++errors;
    return 0;
}
} // namespace

namespace xerrors
{
void carryOn() { XSetErrorHandler (countError); }
int count() { return errors.load(); }
} // namespace xerrors
