#pragma once

#include "bridge/Bridge.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace quarvel
{
/** The bridge methods on takes: folders inside the takes folder holding a take's MIDI file and
    its companion files, the Trash, showing the takes folder, and the file a drag carries.

    Message thread. Each method answers through its reply exactly once with an envelope; the
    Bridge hands in the members it keeps for the editor window (last saved take, drag target,
    drag label) and its hooks. "Inside the takes folder" always means after symbolic links are
    resolved, so a link inside takes/ never lets a write, a drag or a Trash move reach elsewhere. */
struct TakeMethods
{
    /** The most the takes folder holds, in bytes: a write that would take it beyond is refused
        with a "storage" error telling the musician to move old takes to the Trash. The takes are
        shared by every project, so the bound is on the folder as a whole. */
    static constexpr juce::int64 takesQuotaBytes = juce::int64 (2) << 30;

    /** "saveClipMidi": writes a take's MIDI file; sets lastSavedTakeMidi unless it is a companion. */
    static void saveClipMidi (const juce::var& payload, juce::String& lastSavedTakeMidi, const Bridge::Reply& reply);

    /** "saveTakeAsset": writes a companion file ("text" with CR LF line ends, or "base64"). */
    static void saveTakeAsset (const juce::var& payload, const Bridge::Reply& reply);

    /** "deleteTakeFolder": moves a take folder to the user's Trash. */
    static void deleteTakeFolder (const juce::var& payload, const Bridge::Reply& reply);

    /** "revealTakesFolder": shows the takes folder in the file manager and answers null. Starting a
        file manager can take a while, so the Bridge runs it on a worker, whose end it waits for. */
    static juce::String revealTakesFolder();

    /** "setDragTarget": chooses (or, with an empty path, clears) the MIDI file a drag carries. */
    static void setDragTarget (const juce::var& payload, juce::String& dragTarget, juce::String& dragLabel,
                               const std::function<void()>& dragTargetChanged, const Bridge::Reply& reply);

    /** "startDrag": answers, then posts the drag hook when there is a file to drag. */
    static void startDrag (const juce::String& dragTarget, const juce::String& lastSavedTakeMidi,
                           const std::function<void()>& startDragHook, const Bridge::Reply& reply);

    /** The file a drag carries: the drag target if it is an existing file inside the takes
        folder, else the last saved take under the same condition, else juce::File(). */
    static juce::File dragCandidate (const juce::String& dragTarget, const juce::String& lastSavedTakeMidi);
};

/** The take-name rule for folder and file names from the page: JUCE's legal file name (14
    characters removed, at most 128 characters keeping a short extension), trimmed; a result
    beginning with "~" or "." or containing ".." becomes empty. */
juce::String safeTakeName (const juce::String& name);

/** True when entry lies strictly inside folder once symbolic links in both are resolved. Parts of
    entry that do not exist yet are taken as written (with "." and ".." steps applied). */
bool liesInside (const juce::File& entry, const juce::File& folder);
} // namespace quarvel
