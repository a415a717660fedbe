/*
 * Implements the key store on libsecret's blocking API, tagging every item with one schema whose
 * service and account attributes identify it. Add, delete and read use libsecret's password
 * helpers keyed by those attributes. Update searches the service directly, so it can tell an
 * absent item from a refusal and rewrite every match. Holder structs release each GError, value,
 * service, list and table on every return path.
 */
#include "platform/SecretServiceKeyStore.h"

#include <libsecret/secret.h>

namespace quarvel
{
namespace
{
// Items carry the schema name as well ("xdg:schema"), so other programs' items never match.
const SecretSchema* itemSchema()
{
    // The attribute list is ended by the entry with a null name.
    static const SecretSchema schema {
        "dev.quarvel.Quarvel.Secret",
        SECRET_SCHEMA_NONE,
        {
            { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
    };
    return &schema;
}

/** Owns whatever libsecret hands back, so every path releases it. */
struct ErrorHolder
{
    GError* error = nullptr;
    ~ErrorHolder()
    {
        if (error != nullptr) g_error_free (error);
    }
};

struct SecretValueHolder
{
    SecretValue* value = nullptr;
    ~SecretValueHolder()
    {
        if (value != nullptr) secret_value_unref (value);
    }
};

struct ServiceHolder
{
    SecretService* service = nullptr;
    ~ServiceHolder()
    {
        if (service != nullptr) g_object_unref (service);
    }
};

struct ItemListHolder
{
    GList* items = nullptr;
    // A null GList is an empty list, so no null check is needed here.
    ~ItemListHolder() { g_list_free_full (items, g_object_unref); }
};

struct AttributesHolder
{
    GHashTable* table = nullptr;
    ~AttributesHolder()
    {
        if (table != nullptr) g_hash_table_unref (table);
    }
};

// The bytes go in with their explicit length, so embedded zero bytes survive; the content type is
// always text/plain.
SecretValue* makeValue (const juce::MemoryBlock& bytes)
{
    return secret_value_new (static_cast<const gchar*> (bytes.getData()),
                             static_cast<gssize> (bytes.getSize()), "text/plain");
}
} // namespace

KeyStore::Outcome SecretServiceKeyStore::updateItem (const juce::String& service, const juce::String& account,
                                                     const juce::MemoryBlock& value)
{
    ErrorHolder failure;
    ServiceHolder secrets;
    // An open session is needed before a secret can be set on the items found below; if the
    // service cannot be reached the answer is refused.
    secrets.service = secret_service_get_sync (SECRET_SERVICE_OPEN_SESSION, nullptr, &failure.error);

    if (secrets.service == nullptr)
        return Outcome::refused;

    AttributesHolder attributes;
    attributes.table = secret_attributes_build (itemSchema(),
                                                "service", service.toRawUTF8(),
                                                "account", account.toRawUTF8(),
                                                nullptr);

    ItemListHolder found;
    // SECRET_SEARCH_ALL returns every match, not only the first, so duplicate items for one
    // service and account all get the new value.
    found.items = secret_service_search_sync (secrets.service, itemSchema(), attributes.table,
                                              SECRET_SEARCH_ALL, nullptr, &failure.error);

    if (failure.error != nullptr)
        return Outcome::refused;

    // No match comes back as a null list, which is how notFound shows up here.
    if (found.items == nullptr)
        return Outcome::notFound;

    SecretValueHolder secret;
    secret.value = makeValue (value);

    for (auto* entry = found.items; entry != nullptr; entry = entry->next)
    {
        auto* item = static_cast<SecretItem*> (entry->data);

        // A locked match is refused rather than unlocked; matches earlier in the list may already
        // hold the new value by then.
        if (secret_item_get_locked (item)
            || ! secret_item_set_secret_sync (item, secret.value, nullptr, &failure.error))
            return Outcome::refused;
    }

    return Outcome::done;
}

KeyStore::Outcome SecretServiceKeyStore::addItem (const juce::String& service, const juce::String& account,
                                                  const juce::MemoryBlock& value)
{
    ErrorHolder failure;
    SecretValueHolder secret;
    secret.value = makeValue (value);

    // The label shown in key-store managers is built from the account alone, e.g. account "main"
    // gives "Quarvel: main".
    const auto label = "Quarvel: " + account;
    const bool stored = secret_password_store_binary_sync (itemSchema(), SECRET_COLLECTION_DEFAULT,
                                                           label.toRawUTF8(), secret.value, nullptr,
                                                           &failure.error,
                                                           "service", service.toRawUTF8(),
                                                           "account", account.toRawUTF8(),
                                                           nullptr);
    return stored ? Outcome::done : Outcome::refused;
}

KeyStore::Outcome SecretServiceKeyStore::deleteItem (const juce::String& service, const juce::String& account)
{
    ErrorHolder failure;
    // libsecret returns false both when nothing matched and on error, so the error is checked
    // first to separate refused from notFound.
    const bool removed = secret_password_clear_sync (itemSchema(), nullptr, &failure.error,
                                                     "service", service.toRawUTF8(),
                                                     "account", account.toRawUTF8(),
                                                     nullptr);
    if (failure.error != nullptr)
        return Outcome::refused;

    return removed ? Outcome::done : Outcome::notFound;
}

KeyStore::Outcome SecretServiceKeyStore::readItem (const juce::String& service, const juce::String& account,
                                                   juce::MemoryBlock& value)
{
    // Emptied first, so every outcome other than done leaves value empty.
    value.reset();

    ErrorHolder failure;
    SecretValueHolder secret;
    secret.value = secret_password_lookup_binary_sync (itemSchema(), nullptr, &failure.error,
                                                       "service", service.toRawUTF8(),
                                                       "account", account.toRawUTF8(),
                                                       nullptr);
    if (failure.error != nullptr)
        return Outcome::refused;

    // A locked collection answers like an empty one: nothing, and no error.
    if (secret.value == nullptr)
        return Outcome::notFound;

    gsize length = 0;
    const auto* data = secret_value_get (secret.value, &length);
    // The bytes are copied out because the holder releases the secret's memory when the method
    // returns.
    value.replaceAll (data, length);
    return Outcome::done;
}

KeyStore& systemKeyStore()
{
    // A function-local static, built on first use and alive for the rest of the process.
    static SecretServiceKeyStore store;
    return store;
}
} // namespace quarvel
