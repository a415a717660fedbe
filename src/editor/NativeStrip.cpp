/*
 * Draws the drag highlight and turns a list of dropped paths into a single accepted file. A cheap
 * check on file endings answers whether a drag is wanted. On the drop, the paths are checked
 * against the disk and the first real match goes to onFileDropped. Enter, exit and drop each set
 * dragOver and repaint, so the highlight follows the drag.
 */
#include "editor/NativeStrip.h"

namespace quarvel
{
NativeStrip::NativeStrip (Bridge& owner)
    : bridge (owner)
{
    // Neither the strip nor any child takes clicks, so mouse clicks never stop here.
    setInterceptsMouseClicks (false, false);
}

NativeStrip::~NativeStrip() = default;

void NativeStrip::paint (juce::Graphics& g)
{
    // Nothing is drawn unless a wanted drag is over the strip.
    if (! dragOver)
        return;

    const auto area = getLocalBounds().toFloat();
    // A translucent fill, then a 2-pixel outline in the same colour but fully opaque.
    g.setColour (juce::Colour (0x336fd3aeu));
    g.fillRect (area);
    g.setColour (juce::Colour (0xff6fd3aeu));
    g.drawRect (area, 2.0f);
}

bool NativeStrip::hasInterestingPath (const juce::StringArray& paths)
{
    // Only the text of each path is checked; the files are not looked at on disk yet.
    for (const auto& p : paths)
        if (p.endsWithIgnoreCase (".mid") || p.endsWithIgnoreCase (".midi")
            || p.endsWithIgnoreCase (".wav") || p.endsWithIgnoreCase (".mp3"))
            return true;
    return false;
}

juce::File NativeStrip::pickDroppedFile (const juce::StringArray& paths)
{
    for (const auto& p : paths)
    {
        // Drops carry absolute paths; anything else cannot name a file here.
        if (! juce::File::isAbsolutePath (p))
            continue;

        const juce::File f (p);
        // A path such as "take.mid" that does not exist, or is a directory, is skipped in favour
        // of later paths.
        if (f.existsAsFile() && f.hasFileExtension ("mid;midi;wav;mp3"))
            return f;
    }
    return {};
}

bool NativeStrip::isInterestedInFileDrag (const juce::StringArray& files)
{
    return hasInterestingPath (files);
}

void NativeStrip::fileDragEnter (const juce::StringArray&, int, int)
{
    setDragOver (true);
}

void NativeStrip::fileDragExit (const juce::StringArray&)
{
    setDragOver (false);
}

void NativeStrip::filesDropped (const juce::StringArray& files, int, int)
{
    // The highlight is cleared first, so it goes away even when no path in the drop is accepted.
    setDragOver (false);

    const auto file = pickDroppedFile (files);
    if (file != juce::File() && onFileDropped != nullptr)
        onFileDropped (file);
}

void NativeStrip::setDragOver (bool isOver)
{
    dragOver = isOver;
    repaint();
}
} // namespace quarvel
