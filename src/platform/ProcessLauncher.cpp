/*
 * Copies the arguments into owned strings and builds a null-terminated argv of pointers into them.
 * It hands that argv to g_spawn_async, which searches PATH and discards the child's output.
 */
#include "platform/ProcessLauncher.h"

#include <glib.h>

#include <vector>

namespace quarvel
{
bool launchDetached (const juce::StringArray& arguments)
{
    if (arguments.isEmpty() || arguments[0].isEmpty())
        return false;

    std::vector<std::string> storage;
    storage.reserve ((size_t) arguments.size());

    for (auto& argument : arguments)
        storage.emplace_back (argument.toStdString());

    // storage must outlive argv, because argv only points into its strings.
    std::vector<gchar*> argv;

    for (auto& argument : storage)
        argv.push_back (argument.data());

    argv.push_back (nullptr);

    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib forks twice, so no zombie is left behind.
    const auto flags = static_cast<GSpawnFlags> (G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL
                                                 | G_SPAWN_STDERR_TO_DEV_NULL);
    GError* error = nullptr;
    const auto started = g_spawn_async (nullptr, argv.data(), nullptr, flags, nullptr, nullptr, nullptr, &error);
    // The error details are dropped; callers only learn true or false.
    g_clear_error (&error);
    return started;
}
} // namespace quarvel
