#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace quarvel
{
class Bridge;

/** Lies behind the editor's web view, covering it: takes MIDI and audio files dropped from other
    programs (the web view hands it the drag) and is the source of drags of a take's MIDI file
    out to the host. Ignores mouse clicks. Message thread. */
class NativeStrip : public juce::Component,
                    public juce::FileDragAndDropTarget,
                    public juce::DragAndDropContainer
{
public:
    explicit NativeStrip (Bridge& owner);
    ~NativeStrip() override;

    /** Called with the one accepted file of a drop. */
    std::function<void (const juce::File&)> onFileDropped;

    void paint (juce::Graphics& g) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    Bridge& getBridge() noexcept { return bridge; }
    bool isDragOver() const noexcept { return dragOver; }

    /** Whether any path names a MIDI, WAV or mp3 file (by its ending, any letter case). */
    static bool hasInterestingPath (const juce::StringArray& paths);

    /** The first path that is an existing regular file with an accepted extension, or File(). */
    static juce::File pickDroppedFile (const juce::StringArray& paths);

private:
    void setDragOver (bool isOver);

    Bridge& bridge;
    bool dragOver = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NativeStrip)
};
} // namespace quarvel
