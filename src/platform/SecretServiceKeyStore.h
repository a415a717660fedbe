#pragma once

#include "platform/KeyStore.h"

namespace quarvel
{
/** The key store on the freedesktop Secret Service (gnome-keyring, KWallet) through libsecret:
    one item per account in the default collection, with the attributes "service" and "account"
    and a readable label. A locked collection or a missing service is a refusal; nothing is
    ever kept anywhere else. Any thread; every call is one blocking D-Bus exchange. */
class SecretServiceKeyStore final : public KeyStore
{
public:
    Outcome updateItem (const juce::String& service, const juce::String& account,
                        const juce::MemoryBlock& value) override;
    Outcome addItem (const juce::String& service, const juce::String& account,
                     const juce::MemoryBlock& value) override;
    Outcome deleteItem (const juce::String& service, const juce::String& account) override;
    Outcome readItem (const juce::String& service, const juce::String& account,
                      juce::MemoryBlock& value) override;
};
} // namespace quarvel
