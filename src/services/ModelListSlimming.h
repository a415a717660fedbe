#pragma once

#include <juce_core/juce_core.h>

namespace quarvel
{
/** Reduces a model listing {"data": [{"id": ..., ...}, ...]} to {"data": [{"id": ...}, ...]} in
    JUCE's single-line JSON layout, so that it fits into the page. Gives empty text when the
    text is not such a listing or any entry lacks a string "id". Any thread. */
juce::String slimModelList (const juce::String& responseText);
} // namespace quarvel
