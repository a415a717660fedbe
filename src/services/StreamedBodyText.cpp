#include "services/StreamedBodyText.h"

#include <algorithm>

namespace quarvel
{
namespace
{
bool isContinuationByte (char c) noexcept
{
    return (static_cast<unsigned char> (c) & 0xc0u) == 0x80u;
}

/** Bytes a UTF-8 sequence starting with this byte has; 1 for anything that is not a lead byte. */
size_t sequenceLength (char c) noexcept
{
    const auto b = static_cast<unsigned char> (c);
    if (b >= 0xf0u && b < 0xf8u)
        return 4;
    if (b >= 0xe0u)
        return b < 0xf0u ? 3 : 1;
    if (b >= 0xc0u)
        return 2;
    return 1;
}

juce::String textOf (const std::string& bytes, size_t size)
{
    // The same reading as the whole-body reply: UTF-8, lenient with broken bytes.
    return size == 0 ? juce::String() : juce::String::fromUTF8 (bytes.data(), (int) size);
}
} // namespace

StreamedBodyText::StreamedBodyText (Replacements r) : replacements (std::move (r))
{
    replacements.erase (std::remove_if (replacements.begin(), replacements.end(),
                                        [] (const auto& pair) { return pair.first.empty(); }),
                        replacements.end());
}

void StreamedBodyText::replaceWhole()
{
    // Earliest occurrence first (the longest when two start together), and text written in as a
    // stand-in is never searched again: the same rule as the whole-body reply.
    for (auto position = searchedUpTo;;)
    {
        auto best = std::string::npos;
        const std::pair<std::string, std::string>* bestPair = nullptr;
        for (const auto& pair : replacements)
        {
            const auto at = pending.find (pair.first, position);
            if (at == std::string::npos)
                continue;
            if (at < best || (at == best && bestPair != nullptr && pair.first.size() > bestPair->first.size()))
            {
                best = at;
                bestPair = &pair;
            }
        }

        if (bestPair == nullptr)
        {
            searchedUpTo = position;
            return;
        }

        pending.replace (best, bestPair->first.size(), bestPair->second);
        position = best + bestPair->second.size();
    }
}

size_t StreamedBodyText::tailThatMayStartOne() const
{
    size_t longest = 0;
    for (const auto& [hidden, standIn] : replacements)
    {
        const auto most = std::min (hidden.size() - 1, pending.size() - searchedUpTo);
        for (auto n = most; n > longest; --n)
            if (pending.compare (pending.size() - n, n, hidden, 0, n) == 0)
            {
                longest = n;
                break;
            }
    }
    return longest;
}

juce::String StreamedBodyText::add (const char* data, size_t size)
{
    // Only the part not searched yet can hold the start of a hidden text, and only a tail shorter
    // than the longest one can still be completed, so each byte is looked at a bounded number of
    // times however the body is cut.
    pending.append (data, size);
    replaceWhole();

    auto cut = pending.size() - tailThatMayStartOne();

    // Never end inside a character: step back over continuation bytes to a lead byte, and keep
    // a lead byte whose sequence has not fully arrived.
    if (cut < pending.size())
        while (cut > 0 && isContinuationByte (pending[cut]))
            --cut;
    if (cut == pending.size() && cut > 0)
    {
        auto lead = cut - 1;
        while (lead > 0 && cut - lead < 4 && isContinuationByte (pending[lead]))
            --lead;
        if (lead + sequenceLength (pending[lead]) > cut)
            cut = lead;
    }

    auto text = textOf (pending, cut);
    pending.erase (0, cut);
    searchedUpTo = searchedUpTo > cut ? searchedUpTo - cut : 0;
    return text;
}

juce::String StreamedBodyText::finish()
{
    auto text = textOf (pending, pending.size());
    pending.clear();
    searchedUpTo = 0;
    return text;
}
} // namespace quarvel
