#include "bridge/PayloadFields.h"

#include <cmath>
#include <limits>

namespace quarvel
{
juce::var payloadValue (const juce::var& payload, const char* field)
{
    if (auto* object = payload.getDynamicObject())
        return object->getProperty (juce::Identifier (field));

    return {};
}

juce::String payloadText (const juce::var& payload, const char* field)
{
    return payloadValue (payload, field).toString();
}

int payloadInt (const juce::var& payload, const char* field)
{
    const auto value = payloadValue (payload, field);

    if (value.isInt())
        return static_cast<int> (value);

    // Through double: JUCE's own text and double conversions to int overflow on large values.
    const auto number = std::trunc (static_cast<double> (value));

    if (std::isnan (number))
        return 0;

    constexpr auto lowest = static_cast<double> (std::numeric_limits<int>::min());
    constexpr auto highest = static_cast<double> (std::numeric_limits<int>::max());
    return static_cast<int> (juce::jlimit (lowest, highest, number));
}

double payloadDouble (const juce::var& payload, const char* field)
{
    return static_cast<double> (payloadValue (payload, field));
}

bool payloadBool (const juce::var& payload, const char* field)
{
    const auto value = payloadValue (payload, field);

    // JUCE reads text as a number first, which overflows on long digit strings.
    if (value.isString())
    {
        const auto text = value.toString().trim();
        return text.equalsIgnoreCase ("true") || text.equalsIgnoreCase ("yes")
            || std::trunc (payloadDouble (payload, field)) != 0.0;
    }

    return static_cast<bool> (value);
}
} // namespace quarvel
