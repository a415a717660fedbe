// A stand-in for the key store while the Secret Service store is not in this tree: the same
// functions, keeping values in memory. Only the web-request suite links it.
#include "services/SecretsStore.h"

#include <map>
#include <mutex>

namespace quarvel
{
namespace
{
std::mutex& storeLock()
{
    static std::mutex m;
    return m;
}

std::map<juce::String, juce::String>& values()
{
    static std::map<juce::String, juce::String> v;
    return v;
}
} // namespace

bool storeSecret (const juce::String& name, const juce::String& value)
{
    const std::lock_guard<std::mutex> guard (storeLock());
    values()[name] = value;
    return true;
}

void deleteSecret (const juce::String& name)
{
    const std::lock_guard<std::mutex> guard (storeLock());
    values().erase (name);
}

juce::String readSecret (const juce::String& name)
{
    const std::lock_guard<std::mutex> guard (storeLock());
    const auto it = values().find (name);
    return it != values().end() ? it->second : juce::String();
}

bool hasSecret (const juce::String& name) { return readSecret (name).isNotEmpty(); }

juce::String secretReference (const juce::String& name) { return secretPrefix + name + secretSuffix; }
} // namespace quarvel
