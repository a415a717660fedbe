#pragma once

#include "services/SecretsStore.h"

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <utility>
#include <vector>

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

/** Keys under fixed names, with one value each for every test of every run: test processes run
    side by side on one keyring, so a name never gets a second value and is never deleted. Keys
    that a test changes or removes get names of their own (server ports, fresh names). */
inline const std::vector<std::pair<juce::String, juce::String>>& fixedTestKeys()
{
    static const std::vector<std::pair<juce::String, juce::String>> keys {
        { "apiKey.openai", "sk-openai-secret" },
        { "apiKey.anthropic", "sk-ant-secret" },
        { "apiKey.gemini", "gemini-secret" },
        { "apiKey.compat.openrouter", "or-secret" },
        { "apiKey.compat.localhost", "local-no-port-secret" },
        { "apiKey.compat.127.0.0.1", "v4-no-port-secret" },
        { "apiKey.compat.localhost:8080", "local-secret" },
        { "apiKey.compat.[::1]:8080", "v6-secret" },
        { "apiKey.compat.127.0.0.1:9000", "v4-secret" },
        { "apiKey.compat.lan.example:8443", "lan-secret" },
        { "apiKey.compat.192.168.1.5:8080", "lan-ip-secret" },
        { "apiKey.compat.nodots", "nodots-secret" },
        { "apiKey.compat.api.example.com", "example-secret" },
        { "apiKey.compat.api.example.com:444", "example-444-secret" },
        { "apiKey.compat.nested.example", "a{{quarvel-secret:apiKey.openai}}b" },
        { "apiKey.compat.localhost:1", "line\nX-Injected: yes" },
        { "apiKey.compat.localhost:2", "carriage\rreturn" },
    };
    return keys;
}

/** Stores fixedTestKeys() in the key store; false when the store refused one. */
inline bool storeFixedTestKeys()
{
    for (const auto& [name, value] : fixedTestKeys())
        if (! storeSecret (name, value))
            return false;
    return true;
}

/** A name no other test or run uses. */
inline juce::String freshKeyName (const juce::String& stem)
{
    return stem + "-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());
}
} // namespace quarvel::test
