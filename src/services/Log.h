#pragma once

#include <juce_core/juce_core.h>

namespace quarvel
{
/** Appends one line to quarvel.log in the application-data folder, rotating the file to
    quarvel.log.1 once it has grown past 1 MiB. Any thread except the audio thread.
    Never throws and never reports failure: a line that cannot be written is dropped. */
void log (const juce::String& level, const juce::String& message);

/** Text chosen by the page, the user or a file, made safe to put into a log line: every control
    character (C0, DEL and C1, which includes NEL) and the Unicode line and paragraph separators
    become a space, so such text can never end a line, forge the next one, or send a terminal
    that shows the log escape sequences. */
juce::String oneLine (const juce::String& text);

/** The same characters removed, for names (of takes and files) that must hold none. */
juce::String withoutControlCharacters (const juce::String& text);

/** C0, DEL, C1, U+2028 and U+2029. */
constexpr bool isControlCharacter (juce::juce_wchar c) noexcept
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

/** The text of one log line without its final line feed (timestamp, padded level, message). */
juce::String formatLogLine (juce::Time when, const juce::String& level, const juce::String& message);

/** Size above which the log is rotated before the next line. */
inline constexpr juce::int64 logRotationBytes = 1048576;
} // namespace quarvel
