#pragma once

#include "platform/KeyStore.h"

#include <functional>
#include <map>
#include <mutex>

namespace quarvel::test
{
/** A key store in memory for the cases the real Secret Service cannot be made to show on
    demand: a store that refuses, and a delete held open while a read runs. */
class StandInKeyStore final : public KeyStore
{
public:
    bool refuseWrites = false;

    /** Runs inside deleteItem, before the item goes. */
    std::function<void()> whileDeleting;

    Outcome updateItem (const juce::String& service, const juce::String& account, const juce::MemoryBlock& value) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        ++updates;
        if (refuseWrites)
            return Outcome::refused;
        auto item = items.find (key (service, account));
        if (item == items.end())
            return Outcome::notFound;
        item->second = value;
        return Outcome::done;
    }

    Outcome addItem (const juce::String& service, const juce::String& account, const juce::MemoryBlock& value) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        ++adds;
        if (refuseWrites)
            return Outcome::refused;
        items[key (service, account)] = value;
        return Outcome::done;
    }

    Outcome deleteItem (const juce::String& service, const juce::String& account) override
    {
        if (whileDeleting)
            whileDeleting();

        const std::lock_guard<std::mutex> lock (mutex);
        return items.erase (key (service, account)) > 0 ? Outcome::done : Outcome::notFound;
    }

    Outcome readItem (const juce::String& service, const juce::String& account, juce::MemoryBlock& value) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        ++reads;
        auto item = items.find (key (service, account));
        if (item == items.end())
            return Outcome::notFound;
        value = item->second;
        return Outcome::done;
    }

    /** Puts an item in place behind the secrets store's back. */
    void put (const juce::String& account, const juce::MemoryBlock& value)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        items[key ("dev.quarvel.Quarvel", account)] = value;
    }

    int readCount() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return reads;
    }
    int updateCount() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return updates;
    }
    int addCount() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return adds;
    }

private:
    static juce::String key (const juce::String& service, const juce::String& account) { return service + "\n" + account; }

    mutable std::mutex mutex;
    std::map<juce::String, juce::MemoryBlock> items;
    int reads = 0, updates = 0, adds = 0;
};
} // namespace quarvel::test
