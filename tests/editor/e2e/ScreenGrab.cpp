// Kept apart from JUCE's headers: Xlib's macros (None, Bool, Status) clash with them.
#include "ScreenGrab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quarvel::test
{
// Opens its own connection to the display named by the DISPLAY environment variable and copies the
// whole root window into the vector, row by row. Width and height are set before the image is
// taken, so they hold the root's size even when the grab fails.
bool grabRootWindow (std::vector<std::uint32_t>& pixels, int& width, int& height)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;

    const Window root = DefaultRootWindow (display);
    XWindowAttributes attributes {};
    XGetWindowAttributes (display, root, &attributes);
    width = attributes.width;
    height = attributes.height;

    XImage* image = XGetImage (display, root, 0, 0, static_cast<unsigned> (width), static_cast<unsigned> (height),
                               AllPlanes, ZPixmap);
    if (image == nullptr)
    {
        // The connection is closed on this early return as well as at the end, so a failed grab
        // does not keep the display open.
        XCloseDisplay (display);
        return false;
    }

    pixels.resize (static_cast<size_t> (width) * static_cast<size_t> (height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[static_cast<size_t> (y) * static_cast<size_t> (width) + static_cast<size_t> (x)] =
                0xff000000u | (static_cast<std::uint32_t> (XGetPixel (image, x, y)) & 0x00ffffffu);

    XDestroyImage (image);
    XCloseDisplay (display);
    return true;
}
} // namespace quarvel::test
