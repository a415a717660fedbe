#include "services/JsonText.h"

namespace quarvel
{
namespace
{
bool nestingWithinLimit (const juce::String& text)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (inString)
        {
            if (escaped)           escaped = false;
            else if (c == '\\')    escaped = true;
            else if (c == '"')     inString = false;
            continue;
        }

        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            if (++depth > maxJsonNesting)
                return false;
        }
        else if (c == ']' || c == '}')
            --depth;
    }

    return true;
}
} // namespace

bool parseJson (const juce::String& text, juce::var& result)
{
    result = juce::var();

    if (! nestingWithinLimit (text))
        return false;

    return juce::JSON::parse (text, result).wasOk();
}
} // namespace quarvel
