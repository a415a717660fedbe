#pragma once

#include <juce_core/juce_core.h>

namespace quarvel
{
/** Lenient reads of one field of a parsed bridge payload. A missing field, or any field of a
    payload that is not a JSON object, reads as empty text, 0, 0.0 or false. Any thread. */

juce::String payloadText (const juce::var& payload, const char* field);

/** Numbers are truncated toward zero; values beyond the int range are held at its ends, so no
    page value can make the conversion undefined. */
int payloadInt (const juce::var& payload, const char* field);

double payloadDouble (const juce::var& payload, const char* field);

bool payloadBool (const juce::var& payload, const char* field);

/** The field as it stands (void when missing). */
juce::var payloadValue (const juce::var& payload, const char* field);
} // namespace quarvel
