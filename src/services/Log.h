#pragma once

#include <juce_core/juce_core.h>

namespace quarvel
{
/** Appends one line to quarvel.log in the application-data folder, rotating the file to
    quarvel.log.1 once it has grown past 1 MiB. Any thread except the audio thread.
    Never throws and never reports failure: a line that cannot be written is dropped. */
void log (const juce::String& level, const juce::String& message);

/** Text chosen by the page or the user, made safe to put into a log line: every CR and LF
    becomes a space, so such text can never end a line and forge the next one. */
juce::String oneLine (const juce::String& text);

/** The text of one log line without its final line feed (timestamp, padded level, message). */
juce::String formatLogLine (juce::Time when, const juce::String& level, const juce::String& message);

/** Size above which the log is rotated before the next line. */
inline constexpr juce::int64 logRotationBytes = 1048576;
} // namespace quarvel
