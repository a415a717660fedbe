/*
 * Reads single payload fields: each typed reader goes through payloadValue, then converts with a
 * VarNumbers helper or var's own toString.
 */
#include "bridge/PayloadFields.h"

#include "services/VarNumbers.h"

namespace quarvel
{
juce::var payloadValue (const juce::var& payload, const char* field)
{
    // Arrays and plain values carry no dynamic object, so every field of them reads as void.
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
    return intOf (payloadValue (payload, field));
}

double payloadDouble (const juce::var& payload, const char* field)
{
    return numberOf (payloadValue (payload, field));
}

bool payloadBool (const juce::var& payload, const char* field)
{
    return flagOf (payloadValue (payload, field));
}
} // namespace quarvel
