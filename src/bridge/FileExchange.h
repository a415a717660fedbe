#pragma once

#include "bridge/Bridge.h"

#include <juce_core/juce_core.h>

namespace quarvel
{
/** The bridge methods that exchange files with the user's system: save and open dialogs, audio
    decoding, web links and the notices file. Each answers through its reply exactly once. */
struct FileExchange
{
    /** "exportMidiAs" (posted by the Bridge): shows the save dialog and answers when it closes. */
    static void exportMidiAs (const juce::var& payload, Bridge::Reply reply);

    /** "pickMidiFile" (posted by the Bridge): shows the open dialog and answers when it closes. */
    static void pickMidiFile (Bridge::Reply reply);

    /** "decodeAudio": the whole reply envelope for the base64 text of an audio file. Runs on a
        worker thread and touches nothing shared; two decodes may run at once. The samples are
        mixed and encoded block by block straight into the reply, so memory stays near the size
        of the reply itself. */
    static juce::String decodeAudio (const juce::String& base64Text);

    /** "openUrl": message thread; https links (and local servers) open in the default browser. */
    static void openUrl (const juce::var& payload, const Bridge::Reply& reply);

    /** "notices.read": message thread; the notices text shipped with the plug-in, or null. */
    static void readNotices (const Bridge::Reply& reply);

    /** The notices file for a bundle: Contents/Resources inside it, else beside it; juce::File()
        when neither exists. */
    static juce::File noticesFileFor (const juce::File& bundle);

    /** The bundle folder around a plug-in library (.vst3, .lv2), or the program itself. */
    static juce::File bundleOf (const juce::File& executable);

    /** Links that may be opened: https, or plain http to the local host with a port or path. */
    static bool mayOpen (const juce::String& url);

    /** Limits of the methods above. */
    static constexpr int tooLargeBase64Length = 34952536;  // the base64 of exactly 25 MiB
    static constexpr juce::int64 mostFramesDecoded = 13230000;  // five minutes at 44.1 kHz
    static constexpr juce::int64 largestPickedFileBytes = 26214400;
};
} // namespace quarvel
