/*
 * Reveals an item in the desktop's file manager in up to two attempts. First it makes a blocking
 * ShowItems call to the FileManager1 service on the session bus. If that fails it starts xdg-open
 * on the item's folder through launchDetached, and the returned FileManagerRoute tells the caller
 * which attempt worked.
 */
#include "platform/FileManager.h"

#include "platform/ProcessLauncher.h"

#include <gio/gio.h>

namespace quarvel
{
namespace
{
// Long enough for a file manager to be started by D-Bus activation.
constexpr int showItemsTimeoutMs = 5000;

// True only when the service answered. A missing session bus, an absent service, or a call that
// errors or times out all give false, and each GError is cleared on the way out.
bool callShowItems (const juce::File& item)
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync (G_BUS_TYPE_SESSION, nullptr, &error);

    if (bus == nullptr)
    {
        g_clear_error (&error);
        return false;
    }

    GFile* file = g_file_new_for_path (item.getFullPathName().toRawUTF8());
    gchar* uri = g_file_get_uri (file);
    g_object_unref (file);

    GVariantBuilder uris;
    g_variant_builder_init (&uris, G_VARIANT_TYPE ("as"));
    g_variant_builder_add (&uris, "s", uri);
    g_free (uri);

    GVariant* reply = g_dbus_connection_call_sync (bus,
                                                   "org.freedesktop.FileManager1",
                                                   "/org/freedesktop/FileManager1",
                                                   "org.freedesktop.FileManager1",
                                                   "ShowItems",
                                                   g_variant_new ("(ass)", &uris, ""),
                                                   nullptr,
                                                   G_DBUS_CALL_FLAGS_NONE,
                                                   showItemsTimeoutMs,
                                                   nullptr,
                                                   &error);
    g_object_unref (bus);

    if (reply == nullptr)
    {
        g_clear_error (&error);
        return false;
    }

    g_variant_unref (reply);
    return true;
}
} // namespace

FileManagerRoute showInFileManager (const juce::File& item)
{
    if (callShowItems (item))
        return FileManagerRoute::fileManagerService;

    // ShowItems can select a file itself, but xdg-open only opens a folder, so a file falls back
    // to its parent: /home/u/song.mid opens /home/u.
    const auto folder = item.isDirectory() ? item : item.getParentDirectory();

    if (launchDetached ({ "xdg-open", folder.getFullPathName() }))
        return FileManagerRoute::xdgOpen;

    return FileManagerRoute::none;
}
} // namespace quarvel
