#pragma once

#include <juce_core/juce_core.h>

namespace quarvel
{
/** The operating system's store of passwords, seen as generic-password items named by a
    service and an account. Exactly the four operations the secrets store relies on; each
    works on one item and blocks until the store has answered. Any thread. */
class KeyStore
{
public:
    enum class Outcome
    {
        done, // the store did what was asked
        notFound, // there is no item of that service and account
        refused // the store could not be reached, is locked, or refused
    };

    virtual ~KeyStore() = default;

    /** Replaces the value of an existing item; notFound when there is none. */
    virtual Outcome updateItem (const juce::String& service, const juce::String& account,
                                const juce::MemoryBlock& value) = 0;

    /** Creates the item, readable only while the store is unlocked. */
    virtual Outcome addItem (const juce::String& service, const juce::String& account,
                             const juce::MemoryBlock& value) = 0;

    /** Removes the item; notFound when there was none. */
    virtual Outcome deleteItem (const juce::String& service, const juce::String& account) = 0;

    /** Reads the item's value into value; notFound when there is none. */
    virtual Outcome readItem (const juce::String& service, const juce::String& account,
                              juce::MemoryBlock& value) = 0;
};

/** The key store of this system (on Linux the freedesktop Secret Service), alive for the process. */
KeyStore& systemKeyStore();
} // namespace quarvel
