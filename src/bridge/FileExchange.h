#pragma once

#include "bridge/Bridge.h"

#include <juce_core/juce_core.h>

#include <deque>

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
        worker thread; decodes wait for each other, so only one runs in the process at a time.
        The text is let go once decoded (pass the only copy), and the samples are mixed and
        encoded block by block straight into the reply, so memory stays near the size of the
        reply itself. */
    static juce::String decodeAudio (juce::String base64Text);

    /** The most frames that inputBytes of a file in that format (a reader's format name) can
        hold: exact for uncompressed samples, the format's best compression otherwise. */
    static juce::int64 mostFramesIn (const juce::String& formatName, unsigned int channels,
                                     unsigned int bitsPerSample, std::size_t inputBytes);

    /** "openUrl": message thread; https links (and local servers) open in the default browser. */
    static void openUrl (const juce::var& payload, const Bridge::Reply& reply);

    /** "notices.read": message thread; the notices text shipped with the plug-in, or null. */
    static void readNotices (const Bridge::Reply& reply);

    /** The notices file for a bundle: Contents/Resources inside it, else beside it; juce::File()
        when neither exists. */
    static juce::File noticesFileFor (const juce::File& bundle);

    /** The bundle folder around a plug-in library (.vst3, .lv2), or the program itself. */
    static juce::File bundleOf (const juce::File& executable);

    /** Links that may be opened: https, or plain http to the local host with a port or path,
        decided on the host the link names. */
    static bool mayOpen (const juce::String& url);

    /** Keeps a page from opening browser windows without end: at most mostLinksPerSecond links
        in any second. Any thread (callers serialise). */
    class LinkRateLimit
    {
    public:
        /** True when a link may be opened at this time (milliseconds, rising); counts it. */
        bool allow (juce::int64 nowMs);

    private:
        std::deque<juce::int64> recent; // times of the links opened within the last second
    };
    static constexpr int mostLinksPerSecond = 3;

    /** Limits of the methods above. */
    static constexpr int tooLargeBase64Length = 34952536; // the base64 of exactly 25 MiB
    static constexpr juce::int64 mostFramesDecoded = 13230000; // five minutes at 44.1 kHz
    static constexpr juce::int64 largestPickedFileBytes = 26214400;
    /** Files with more channels are refused: far beyond any real recording (third-order
        ambisonics has 16), and a frame of such a file can be wider than a reader handles. */
    static constexpr int mostChannelsAccepted = 64;
};
} // namespace quarvel
