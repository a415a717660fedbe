#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <utility>
#include <vector>

namespace quarvel
{
/** Turns a response body that arrives in pieces into text pieces for the page. A piece never
    ends inside a UTF-8 character, and every replaced text (a key value sent with the request) is
    swapped for its stand-in (the key's reference) even when it arrives split across pieces: only
    a tail that could still be the start of one is held back until the next piece. Lives on one
    request's worker thread. */
class StreamedBodyText
{
public:
    /** Each pair: the text that must not reach the page, and what goes in its place. */
    using Replacements = std::vector<std::pair<std::string, std::string>>;

    explicit StreamedBodyText (Replacements replacements);

    /** The text that can be passed on once these bytes have arrived; often all of it, empty
        when everything is still held back. */
    juce::String add (const char* data, size_t size);

    /** What is still held back, at the end of the body. */
    juce::String finish();

    /** Bytes held back now (for tests). */
    size_t heldBack() const noexcept { return pending.size(); }

private:
    void replaceWhole();
    size_t tailThatMayStartOne() const;

    Replacements replacements;
    std::string pending;
    size_t searchedUpTo = 0;
};
} // namespace quarvel
