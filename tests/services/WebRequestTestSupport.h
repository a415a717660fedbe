#pragma once

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <utility>

namespace quarvel::test
{
/** A request object as the page sends it to "http". */
inline juce::var webRequest (const juce::String& url,
                             std::initializer_list<std::pair<const char*, juce::String>> headers = {},
                             const juce::String& method = {}, const juce::String& body = {})
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("url", url);
    if (method.isNotEmpty())
        object->setProperty ("method", method);
    if (body.isNotEmpty())
        object->setProperty ("body", body);
    if (headers.size() > 0)
    {
        auto* h = new juce::DynamicObject();
        for (const auto& [name, value] : headers)
            h->setProperty (name, value);
        object->setProperty ("headers", h);
    }
    return object;
}

inline juce::var withProperty (juce::var request, const juce::Identifier& name, const juce::var& value)
{
    request.getDynamicObject()->setProperty (name, value);
    return request;
}

inline juce::String keyReference (const juce::String& name) { return "{{quarvel-secret:" + name + "}}"; }
} // namespace quarvel::test
