#include "services/SecretsStore.h"
#include "platform/KeyStore.h"

#include <atomic>
#include <cstring>
#include <map>

namespace quarvel
{
namespace
{
/** The one service identifier of every item of ours in the key store. */
const juce::String keyStoreService { "dev.quarvel.Quarvel" };

/** Process-wide, shared by every plug-in instance. secretLock guards the three maps and is held
    only for one map operation at a time; the key store is never called while it is held.
    Never destroyed: worker threads may still read while the process exits. */
struct SecretsState
{
    juce::CriticalSection secretLock;
    std::map<juce::String, juce::String> secretCache;

    // Bumped by every store and by the start and end of every delete of a name, so that a read
    // can tell whether its key-store answer may already be out of date.
    std::map<juce::String, juce::uint64> changesOf;
    std::map<juce::String, int> deletesRunning;
};

SecretsState& state()
{
    static auto* s = new SecretsState();
    return *s;
}

std::atomic<KeyStore*> keyStoreOverride { nullptr };

KeyStore& keyStore()
{
    if (auto* other = keyStoreOverride.load())
        return *other;

    return systemKeyStore();
}

juce::MemoryBlock utf8Bytes (const juce::String& text)
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

/** UTF-8 text up to the first zero byte, if any. */
juce::String textOf (const juce::MemoryBlock& bytes)
{
    const auto* data = static_cast<const char*> (bytes.getData());
    const auto length = bytes.isEmpty() ? size_t { 0 } : strnlen (data, bytes.getSize());
    return juce::String::fromUTF8 (data, static_cast<int> (length));
}
} // namespace

bool storeSecret (const juce::String& name, const juce::String& value)
{
    const auto bytes = utf8Bytes (value);
    auto outcome = keyStore().updateItem (keyStoreService, name, bytes);

    if (outcome == KeyStore::Outcome::notFound)
        outcome = keyStore().addItem (keyStoreService, name, bytes);

    const bool stored = outcome == KeyStore::Outcome::done;

    auto& s = state();
    const juce::ScopedLock lock (s.secretLock);
    ++s.changesOf[name];

    if (stored)
        s.secretCache[name] = value;
    else
        s.secretCache.erase (name); // the next read asks the key store again

    return stored;
}

void deleteSecret (const juce::String& name)
{
    auto& s = state();

    {
        const juce::ScopedLock lock (s.secretLock);
        s.secretCache.erase (name);
        ++s.changesOf[name];
        ++s.deletesRunning[name];
    }

    (void) keyStore().deleteItem (keyStoreService, name);

    const juce::ScopedLock lock (s.secretLock);
    --s.deletesRunning[name];
    ++s.changesOf[name];
}

juce::String readSecret (const juce::String& name)
{
    auto& s = state();
    juce::uint64 changesBefore = 0;
    bool deleting = false;

    {
        const juce::ScopedLock lock (s.secretLock);

        if (const auto cached = s.secretCache.find (name); cached != s.secretCache.end())
            return cached->second;

        changesBefore = s.changesOf[name];
        deleting = s.deletesRunning[name] > 0;
    }

    juce::MemoryBlock bytes;
    const auto outcome = keyStore().readItem (keyStoreService, name, bytes);
    const auto value = outcome == KeyStore::Outcome::done ? textOf (bytes) : juce::String();

    if (! bytes.isEmpty())
        bytes.fillWith (0); // the key stays in memory no longer than needed

    const juce::ScopedLock lock (s.secretLock);

    if (! deleting && s.changesOf[name] == changesBefore)
    {
        // An empty value is never cached, so the next read asks the key store again.
        if (value.isNotEmpty())
            s.secretCache[name] = value;

        return value;
    }

    // A delete or store of this name overlapped the read, so the key store may have answered
    // with a value the user has removed since. Only what a finished store put in the cache
    // counts; a deleted key is never handed out or cached again.
    if (const auto cached = s.secretCache.find (name); cached != s.secretCache.end())
        return cached->second;

    return {};
}

bool hasSecret (const juce::String& name)
{
    return readSecret (name).isNotEmpty();
}

juce::String secretReference (const juce::String& name)
{
    return secretPrefix + name + secretSuffix;
}

void useKeyStoreForSecrets (KeyStore* store)
{
    keyStoreOverride = store;

    auto& s = state();
    const juce::ScopedLock lock (s.secretLock);
    s.secretCache.clear();
}
} // namespace quarvel
