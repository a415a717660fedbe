#pragma once

#include <juce_core/juce_core.h>

namespace quarvel
{
/** The user's API keys, kept in the operating system's key store and in a process-wide cache.
    Values never reach a log, a reply or a file of ours. */

inline const juce::String secretPrefix { "{{quarvel-secret:" };
inline const juce::String secretSuffix { "}}" };

/** Message thread. True when the key store holds the value afterwards. */
bool storeSecret (const juce::String& name, const juce::String& value);

/** Message thread. Removes the item; a value being read at the same time never comes back. */
void deleteSecret (const juce::String& name);

/** Any thread. The stored value, or empty text when there is none or the store refuses. */
juce::String readSecret (const juce::String& name);

/** Any thread. True when readSecret gives non-empty text. */
bool hasSecret (const juce::String& name);

/** secretPrefix + name + secretSuffix. */
juce::String secretReference (const juce::String& name);

class KeyStore;

/** Makes the secrets store use another key store (a test's stand-in); nullptr brings back the
    system's. Empties the cache. Call only while no secret is being read or written. */
void useKeyStoreForSecrets (KeyStore* store);
} // namespace quarvel
