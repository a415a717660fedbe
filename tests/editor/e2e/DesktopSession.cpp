/*
 * Drives an X display for end-to-end tests by running external tools. xdotool moves and presses
 * the pointer, xwininfo lists the window tree so windows can be found by size, and /proc is
 * scanned for processes carrying a given environment entry. runProgram is the bounded launcher
 * under the tool calls. grabScreen turns root-window pixels from grabRootWindow into an image and
 * a PNG, and waitForLogLine polls the data home's log until a text appears or time runs out.
 */
#include "DesktopSession.h"
#include "ScreenGrab.h"
#include "support/TempDataHome.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace quarvel::test
{
// Reads all output first, then waits. If the program outlives timeoutMs it is killed and its
// output discarded, so callers get empty text both for a failed start and for a timeout.
juce::String runProgram (const juce::StringArray& command, int timeoutMs)
{
    juce::ChildProcess process;
    if (! process.start (command))
        return {};
    const auto output = process.readAllProcessOutput();
    if (! process.waitForProcessToFinish (timeoutMs))
    {
        process.kill();
        return {};
    }
    return output;
}

static void xdotool (const juce::StringArray& args)
{
    juce::StringArray command { "xdotool" };
    command.addArray (args);
    // The tool's output and success are ignored.
    runProgram (command, 5000);
}

void pointerTo (int x, int y) { xdotool ({ "mousemove", juce::String (x), juce::String (y) }); }

void pointerButton (bool down) { xdotool ({ down ? "mousedown" : "mouseup", "1" }); }

void dragPointer (juce::Point<int> from, juce::Point<int> to, int steps, bool press)
{
    pointerTo (from.x, from.y);
    juce::Thread::sleep (150);
    if (press)
        pointerButton (true);
    juce::Thread::sleep (150);
    // Multiplying before dividing keeps each point on the line and makes the last step land
    // exactly on to. From (0,0) to (120,60) in 12 steps moves by (10,5) each time.
    for (int i = 1; i <= steps; ++i)
    {
        const auto p = from + (to - from) * i / steps;
        pointerTo (p.x, p.y);
        juce::Thread::sleep (60);
    }
    // A few moves on the spot let the target answer the drag position before the drop.
    for (int i = 0; i < 4; ++i)
    {
        // x alternates between to.x and to.x + 1, so each move is a real change of position.
        pointerTo (to.x + (i % 2), to.y);
        juce::Thread::sleep (100);
    }
    pointerButton (false);
}

void click (juce::Point<int> at)
{
    pointerTo (at.x, at.y);
    juce::Thread::sleep (100);
    xdotool ({ "click", "1" });
}

std::vector<juce::Rectangle<int>> windowsOfSize (int width, int height)
{
    // Lines look like:   0x1a00007 (has no name): ()  960x640+0+32  +0+32
    struct Found
    {
        int depth;
        juce::Rectangle<int> area;
    };
    std::vector<Found> found;
    // Width x height followed by + finds the geometry column, such as 960x640+ in the example
    // line.
    const auto size = juce::String (width) + "x" + juce::String (height) + "+";

    for (const auto& line : juce::StringArray::fromLines (runProgram ({ "xwininfo", "-root", "-tree" })))
    {
        const auto at = line.indexOf (size);
        if (at < 0)
            continue;
        auto tokens = juce::StringArray::fromTokens (line.substring (at), " ", "");
        tokens.removeEmptyStrings();
        if (tokens.size() < 2)
            continue;
        // tokens[1] is the absolute position, such as +0+32. Dropping the first + and splitting
        // gives 0 and 32, and lines whose position does not split into two parts are skipped.
        const auto absolute = juce::StringArray::fromTokens (tokens[1].substring (1), "+", "");
        if (absolute.size() != 2)
            continue;
        // xwininfo indents children deeper than their parents, so the count of leading spaces
        // gives the depth in the tree.
        const int depth = line.length() - line.trimStart().length();
        found.push_back ({ depth, { absolute[0].getIntValue(), absolute[1].getIntValue(), width, height } });
    }

    // Deeper windows come first, and stable_sort keeps xwininfo's order among windows at the same
    // depth.
    std::stable_sort (found.begin(), found.end(), [] (const Found& a, const Found& b) { return a.depth > b.depth; });
    std::vector<juce::Rectangle<int>> areas;
    for (const auto& f : found)
        areas.push_back (f.area);
    return areas;
}

juce::Image grabScreen (const juce::File& pngFile)
{
    std::vector<std::uint32_t> pixels;
    int width = 0, height = 0;
    if (! grabRootWindow (pixels, width, height) || width <= 0 || height <= 0)
        return {};

    // pixels is read row by row, width values per row, each taken as a 32-bit ARGB colour.
    juce::Image image (juce::Image::RGB, width, height, false);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelAt (x, y, juce::Colour (pixels[static_cast<size_t> (y * width + x)]));

    // FileOutputStream writes after any existing content, so the old file is deleted first. The
    // image is returned even if the PNG could not be written.
    pngFile.deleteFile();
    juce::FileOutputStream out (pngFile);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);
    return image;
}

std::vector<int> processesWithEnvironment (const juce::String& marker, const juce::String& value)
{
    std::vector<int> pids;
    const auto wanted = marker + "=" + value;
    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const auto pid = entry.getFileName().getIntValue();
        // Only directories whose name is exactly a positive number are processes. Names such as
        // self parse to 0 and are skipped.
        if (pid <= 0 || entry.getFileName() != juce::String (pid))
            continue;
        // /proc files report no size, so read them to their end.
        juce::MemoryBlock env;
        juce::FileInputStream in (entry.getChildFile ("environ"));
        // Environments that cannot be read or are empty are skipped.
        if (! in.openedOk() || in.readIntoMemoryBlock (env) == 0)
            continue;
        auto* bytes = static_cast<char*> (env.getData());
        // Entries in environ are separated by NUL bytes. Turning those into line breaks splits the
        // data into one entry per token, each matched whole against marker=value.
        for (size_t i = 0; i < env.getSize(); ++i)
            if (bytes[i] == '\0')
                bytes[i] = '\n';
        juce::StringArray vars;
        vars.addTokens (juce::String::fromUTF8 (bytes, (int) env.getSize()), "\n", "");
        if (vars.contains (wanted))
            pids.push_back (pid);
    }
    return pids;
}

bool waitForLogLine (const juce::String& text, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
    while (juce::Time::getMillisecondCounter() < end)
    {
        if (readLog().contains (text))
            return true;
        juce::Thread::sleep (50);
    }
    // One last look after the deadline, so a line written during the final sleep still counts.
    return readLog().contains (text);
}
} // namespace quarvel::test
