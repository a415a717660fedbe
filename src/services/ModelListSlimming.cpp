/*
 * Parses the reply text, walks its "data" array once, and builds a fresh object holding one {"id":
 * ...} per entry, serialised with JUCE's all-on-one-line option. Any mismatch in shape ends the
 * walk with empty text rather than a partial list.
 */
#include "services/ModelListSlimming.h"

#include "services/JsonText.h"

namespace quarvel
{
juce::String slimModelList (const juce::String& responseText)
{
    juce::var parsed;
    if (! parseJson (responseText, parsed) || ! parsed.isObject())
        return {};

    // getArray gives nullptr when "data" is missing or not an array, and an empty array also
    // counts as no listing.
    const auto* entries = parsed["data"].getArray();
    if (entries == nullptr || entries->isEmpty())
        return {};

    juce::Array<juce::var> ids;
    ids.ensureStorageAllocated (entries->size());
    for (const auto& entry : *entries)
    {
        if (! entry.isObject())
            return {};

        const auto id = entry["id"];
        if (! id.isString())
            return {};

        auto* slim = new juce::DynamicObject();
        slim->setProperty ("id", id);
        ids.add (slim);
    }

    auto* listing = new juce::DynamicObject();
    listing->setProperty ("data", ids);
    return juce::JSON::toString (juce::var (listing), true);
}
} // namespace quarvel
