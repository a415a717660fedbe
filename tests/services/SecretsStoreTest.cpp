/*
 * Tests the secret functions (store, read, presence, delete, reference) in two ways. One fixture
 * runs them against the real Secret Service of the test session and checks the results through
 * libsecret and `systemKeyStore` directly. The other installs an in-memory `StandInKeyStore`
 * through `useKeyStoreForSecrets` to show refusals and a delete held open. Because the real
 * keyring keeps items for the whole run, each real-service test works on a name from `freshName`.
 * The `TempDataHome` fixture gives a scratch data folder that is scanned afterwards for leaked
 * values.
 */
#include "platform/KeyStore.h"
#include "services/AppFolders.h"
#include "services/SecretsStore.h"
#include "services/StandInKeyStore.h"
#include "support/TempDataHome.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <atomic>
#include <cstdlib>
#include <thread>

using namespace quarvel;

namespace
{
// Direct reads through `systemKeyStore` and the libsecret search both look items up under this
// service, so it must match the one the secrets store files items under.
const juce::String service { "dev.quarvel.Quarvel" };

/** A name no other test of this run uses, since the keyring lives for the whole run. */
juce::String freshName (const juce::String& stem)
{
    // Shared by every call and atomic, so calls on different threads still get distinct numbers;
    // the random suffix keeps names apart when the counter starts again at 1 in a new process.
    static std::atomic<int> counter { 0 };
    // For example, the first call with "apiKey.x" gives "apiKey.x.1." followed by a random hex
    // number.
    return stem + "." + juce::String (++counter) + "." + juce::String::toHexString (juce::Random::getSystemRandom().nextInt());
}

// Keeps exactly size bytes, zero bytes included, so a value such as "abc\0def" with size 7 reaches
// the key store whole.
juce::MemoryBlock bytesOf (const char* data, size_t size) { return { data, size }; }

/** How many items of ours the Secret Service holds for the name, read without our code. */
int itemsInSecretService (const juce::String& name)
{
    // The table is made without destroy functions, so it only borrows its keys and values; the
    // UTF-8 pointers of service and name must stay valid until it is unreffed below.
    GHashTable* attributes = g_hash_table_new (g_str_hash, g_str_equal);
    g_hash_table_insert (attributes, (gpointer) "service", (gpointer) service.toRawUTF8());
    g_hash_table_insert (attributes, (gpointer) "account", (gpointer) name.toRawUTF8());

    GError* error = nullptr;
    // SECRET_SEARCH_ALL returns every matching item rather than the first one, so a duplicate
    // would show up as a count above 1.
    SecretService* secrets = secret_service_get_sync (SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    GList* items = secrets != nullptr
                       ? secret_service_search_sync (secrets, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error)
                       : nullptr;
    // Any error gives -1 rather than 0, so a service that cannot be reached never passes for "no
    // item stored".
    const int count = error == nullptr ? (int) g_list_length (items) : -1;

    // The list is freed even when the search never ran, since GLib treats a null list as empty.
    g_list_free_full (items, g_object_unref);
    if (secrets != nullptr) g_object_unref (secrets);
    if (error != nullptr) g_error_free (error);
    g_hash_table_unref (attributes);
    return count;
}

/** Every file under folder whose bytes contain text. */
juce::StringArray filesContaining (const juce::File& folder, const juce::String& text)
{
    juce::StringArray found;
    // The search is recursive, and each file is read whole, so a value written anywhere under the
    // folder is found.
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, true, "*"))
    {
        juce::MemoryBlock bytes;
        if (file.loadFileAsData (bytes) && bytes.toString().contains (text))
            found.add (file.getFullPathName());
    }
    return found;
}

struct SecretsStore : testing::Test
{
    // Gives each test a scratch data folder that lasts as long as the test does.
    test::TempDataHome home;
};

/** The secrets store over the in-memory stand-in; the system store comes back afterwards. */
struct SecretsStoreStandIn : testing::Test
{
    test::StandInKeyStore standIn;

    void SetUp() override { useKeyStoreForSecrets (&standIn); }
    // Passing null restores the system key store, so later tests are unaffected.
    void TearDown() override { useKeyStoreForSecrets (nullptr); }
};
} // namespace

//== Against the real Secret Service of the test session =====================================

TEST_F (SecretsStore, aStoredKeyReadsBackAndIsReportedPresent)
{
    const auto name = freshName ("apiKey.openai");
    ASSERT_TRUE (storeSecret (name, "sk-test-value-1"));

    EXPECT_EQ (readSecret (name), "sk-test-value-1");
    EXPECT_TRUE (hasSecret (name));
    // Counted through libsecret directly, which shows the item really reached the service and is
    // not only held in a cache.
    EXPECT_EQ (itemsInSecretService (name), 1);
}

TEST_F (SecretsStore, theKeyReferenceWrapsTheName)
{
    // The name is wrapped as it stands; an empty name still gives a complete reference.
    EXPECT_EQ (secretReference ("apiKey.openai"), "{{quarvel-secret:apiKey.openai}}");
    EXPECT_EQ (secretReference (""), "{{quarvel-secret:}}");
}

TEST_F (SecretsStore, storingANameAgainReplacesTheValueInPlace)
{
    const auto name = freshName ("apiKey.anthropic");
    ASSERT_TRUE (storeSecret (name, "first"));
    ASSERT_TRUE (storeSecret (name, "second"));

    // One item after two stores shows the second store replaced the value rather than adding
    // another item.
    EXPECT_EQ (itemsInSecretService (name), 1);
    EXPECT_EQ (readSecret (name), "second");

    juce::MemoryBlock stored;
    // Reads past any cache, so this shows what the key store itself holds.
    ASSERT_EQ (systemKeyStore().readItem (service, name, stored), KeyStore::Outcome::done);
    EXPECT_EQ (stored.toString(), "second");
}

TEST_F (SecretsStore, aNameNeverStoredReadsAsEmptyAndIsNotPresent)
{
    const auto name = freshName ("apiKey.gemini");
    EXPECT_EQ (readSecret (name), "");
    EXPECT_FALSE (hasSecret (name));
}

TEST_F (SecretsStore, anEmptyStoredValueIsNotPresent)
{
    const auto name = freshName ("apiKey.empty");
    // Storing an empty value succeeds, yet presence requires non-empty text.
    ASSERT_TRUE (storeSecret (name, ""));
    EXPECT_FALSE (hasSecret (name));
}

TEST_F (SecretsStore, anyNonEmptyNameAndAnyTextRoundTrip)
{
    // The names cover a port colon, non-ASCII text with spaces, a line break and brace characters.
    const juce::String names[] = { "apiKey.compat.localhost:8080", "x", juce::CharPointer_UTF8 ("名前 with spaces"), "line\nbreak", "{{odd}}" };
    const juce::String value = juce::CharPointer_UTF8 ("sk-ü-键-🎹 \"quoted\" \\ end");

    for (const auto& stem : names)
    {
        const auto name = freshName (stem);
        ASSERT_TRUE (storeSecret (name, value)) << name;
        EXPECT_TRUE (hasSecret (name));

        juce::MemoryBlock stored;
        ASSERT_EQ (systemKeyStore().readItem (service, name, stored), KeyStore::Outcome::done);
        // The raw stored bytes are decoded as UTF-8 and compared, which shows the value is kept as
        // UTF-8 rather than in another encoding.
        EXPECT_EQ (juce::String::fromUTF8 ((const char*) stored.getData(), (int) stored.getSize()), value);
    }
}

TEST_F (SecretsStore, aKeyStoredOutsideIsReadFromTheServiceAndThenKeptInTheCache)
{
    const auto name = freshName ("apiKey.compat.openrouter");
    // The item is added straight to the key store, so the secrets store has never seen it.
    ASSERT_EQ (systemKeyStore().addItem (service, name, bytesOf ("outside", 7)), KeyStore::Outcome::done);

    EXPECT_EQ (readSecret (name), "outside");

    // Gone from the service behind our back: the cache still answers.
    ASSERT_EQ (systemKeyStore().deleteItem (service, name), KeyStore::Outcome::done);
    // Shows that a read fills the cache and that later reads do not go back to the service.
    EXPECT_EQ (readSecret (name), "outside");
}

TEST_F (SecretsStore, aStoredValueIsReadUpToItsFirstZeroByte)
{
    const auto name = freshName ("apiKey.zero");
    // Seven bytes are stored with a zero at index 3, and the read stops there, giving "abc".
    ASSERT_EQ (systemKeyStore().addItem (service, name, bytesOf ("abc\0def", 7)), KeyStore::Outcome::done);
    EXPECT_EQ (readSecret (name), "abc");
}

TEST_F (SecretsStore, aDeletedKeyIsGoneAlsoWhenItWasCached)
{
    const auto name = freshName ("apiKey.openai");
    ASSERT_TRUE (storeSecret (name, "cached-value"));
    // This read fills the cache, so the delete below has to clear the cache as well as the
    // service.
    ASSERT_EQ (readSecret (name), "cached-value");

    deleteSecret (name);

    EXPECT_EQ (readSecret (name), "");
    EXPECT_FALSE (hasSecret (name));
    // After the delete, no item is left for libsecret to find.
    EXPECT_EQ (itemsInSecretService (name), 0);
}

TEST_F (SecretsStore, deletingANameThatWasNeverStoredChangesNothing)
{
    const auto name = freshName ("apiKey.none");
    // Deleting a missing name must not fail or create anything.
    deleteSecret (name);
    EXPECT_FALSE (hasSecret (name));
}

TEST_F (SecretsStore, aReadRacingADeleteNeverBringsTheDeletedKeyBack)
{
    const auto name = freshName ("apiKey.race");
    std::atomic<bool> stop { false };
    std::atomic<int> readsDone { 0 };

    // Reads in a tight loop so that some reads overlap each delete below.
    std::thread reader ([&] {
        while (! stop)
        {
            (void) readSecret (name);
            ++readsDone;
        }
    });

    // 150 rounds, stopping early once a check has failed so that one fault does not flood the
    // output.
    for (int i = 0; i < 150 && ! HasFailure(); ++i)
    {
        ASSERT_TRUE (storeSecret (name, "value-" + juce::String (i)));
        deleteSecret (name);

        // Let any read that overlapped the delete finish before looking.
        const auto seen = readsDone.load();
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;
        // Two more finished reads are awaited: the first may have begun before the delete, but the
        // second surely began after it. The 10 s deadline keeps a stalled reader from hanging the
        // test.
        while (readsDone.load() < seen + 2 && juce::Time::getMillisecondCounter() < deadline)
            std::this_thread::yield();

        // This fails if a read that overlapped the delete put the old value back into the cache.
        EXPECT_FALSE (hasSecret (name)) << "round " << i;
    }

    stop = true;
    reader.join();
    // Shows the reader really ran, so the rounds above were not checked without any competing
    // reads.
    EXPECT_GT (readsDone.load(), 0);
}

TEST_F (SecretsStore, noKeyValueReachesAFileOfOurs)
{
    const auto name = freshName ("apiKey.openai");
    // A random 64-bit hex suffix keeps the value from showing up in any file by chance.
    const juce::String value = "sk-do-not-write-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());

    ASSERT_TRUE (storeSecret (name, value));
    ASSERT_EQ (readSecret (name), value);
    deleteSecret (name);

    // The whole scratch data folder is scanned after a store, a read and a delete.
    EXPECT_TRUE (filesContaining (home.getFolder(), value).isEmpty());
}

/** Without a Secret Service to talk to (here: a session bus address that leads nowhere), a
    store fails cleanly, reads give empty text, and nothing is kept anywhere else. */
TEST_F (SecretsStore, withNoSecretServiceStoringFailsAndNothingIsKeptInAFile)
{
    // The helper program's path comes from a build definition.
    const juce::File child (QUARVEL_SERVICES_CHILD);
    // A socket path inside the scratch folder that no bus listens on.
    const auto nowhere = "unix:path=" + home.getFolder().getChildFile ("no-bus").getFullPathName();
    const juce::String value = "sk-unreachable-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());

    // The address is saved so it can be put back right after the child starts; only the child,
    // which takes the environment at start, sees the dead address.
    const juce::String previous (std::getenv ("DBUS_SESSION_BUS_ADDRESS"));
    ::setenv ("DBUS_SESSION_BUS_ADDRESS", nowhere.toRawUTF8(), 1);

    juce::ChildProcess process;
    const bool started = process.start (juce::StringArray { child.getFullPathName(), "secrets-unreachable", "apiKey.openai", value },
                                        juce::ChildProcess::wantStdOut);
    ::setenv ("DBUS_SESSION_BUS_ADDRESS", previous.toRawUTF8(), 1);
    ASSERT_TRUE (started);

    // All output is read before waiting, so the child cannot block on a full pipe.
    const auto output = process.readAllProcessOutput();
    ASSERT_TRUE (process.waitForProcessToFinish (60000));
    // The child prints whether the value came back, never the value itself. An empty read field
    // and present=false mean nothing was kept anywhere.
    EXPECT_EQ (output.trim(), "stored=false read= present=false") << output;
    EXPECT_EQ (process.getExitCode(), 0u);

    EXPECT_TRUE (filesContaining (home.getFolder(), value).isEmpty());
}

//== Over the stand-in: refusals and a delete held open =====================================

TEST_F (SecretsStoreStandIn, aFirstStoreAddsTheItemAndALaterOneUpdatesIt)
{
    // The first store tries an update, which finds nothing, then adds the item; this gives one
    // update and one add.
    ASSERT_TRUE (storeSecret ("apiKey.openai", "one"));
    EXPECT_EQ (standIn.updateCount(), 1);
    EXPECT_EQ (standIn.addCount(), 1);

    // The item now exists, so this second store is a single update with no new add.
    ASSERT_TRUE (storeSecret ("apiKey.openai", "two"));
    EXPECT_EQ (standIn.updateCount(), 2);
    EXPECT_EQ (standIn.addCount(), 1);
    EXPECT_EQ (readSecret ("apiKey.openai"), "two");
}

TEST_F (SecretsStoreStandIn, aRefusedStoreFailsAndTheNextReadAsksTheKeyStoreAgain)
{
    ASSERT_TRUE (storeSecret ("apiKey.openai", "old"));
    const auto readsBefore = standIn.readCount();
    ASSERT_EQ (readSecret ("apiKey.openai"), "old");
    // The store above left the value in the cache, so this read does not reach the key store.
    EXPECT_EQ (standIn.readCount(), readsBefore); // answered from the cache

    standIn.refuseWrites = true;
    // A refused write must also drop the cached entry, as the next read shows.
    EXPECT_FALSE (storeSecret ("apiKey.openai", "new"));

    EXPECT_EQ (readSecret ("apiKey.openai"), "old"); // what the key store still holds
    // Exactly one more key-store read, and it returns the old value, which shows the cache was
    // emptied rather than filled with the refused value.
    EXPECT_EQ (standIn.readCount(), readsBefore + 1);
}

TEST_F (SecretsStoreStandIn, anEmptyReadIsNotCached)
{
    // A miss must not be cached as empty; otherwise the item put in below would stay invisible.
    EXPECT_EQ (readSecret ("apiKey.later"), "");
    standIn.put ("apiKey.later", bytesOf ("arrived", 7));
    EXPECT_EQ (readSecret ("apiKey.later"), "arrived");
}

TEST_F (SecretsStoreStandIn, aReadDuringADeleteNeitherAnswersNorCachesTheDeletedKey)
{
    ASSERT_TRUE (storeSecret ("apiKey.openai", "to-be-deleted"));

    // If this text is still seen afterwards, the delete hook never ran.
    juce::String readDuringDelete = "<not run>";
    int readsBefore = 0;
    // Runs inside deleteItem before the item is erased. The reader thread is joined inside the
    // hook, so its read happens strictly during the delete.
    standIn.whileDeleting = [&] {
        // The cache is already empty; the item is still in the key store.
        readsBefore = standIn.readCount();
        std::thread reader ([&] { readDuringDelete = readSecret ("apiKey.openai"); });
        reader.join();
    };

    deleteSecret ("apiKey.openai");
    // Cleared so the hook, which refers to locals of this test, cannot run after the test returns.
    standIn.whileDeleting = nullptr;

    EXPECT_EQ (standIn.readCount(), readsBefore + 1); // the read did reach the key store
    // The key store still held the item, yet the read returned nothing, so reads during a delete
    // ignore what they find.
    EXPECT_EQ (readDuringDelete, "");
    // The deleted value was not cached by that read either.
    EXPECT_FALSE (hasSecret ("apiKey.openai"));
}
