#include "TakesTestSupport.h"

#include "bridge/FileExchange.h"
#include "bridge/TakeMethods.h"

#include <gio/gio.h>

#include <mutex>
#include <thread>

using namespace quarvel;
using namespace quarvel::test;

namespace
{
/** A stand-in xdg-open on PATH that records its arguments, one per line, and a marker file that a
    shell would create if it ever ran "$(touch $QUARVEL_MARKER)" from a path or link. */
class FakeDesktop
{
public:
    explicit FakeDesktop (const juce::File& folder, bool withXdgOpen = true)
        : bin (folder.getChildFile ("bin")),
          argumentsLog (folder.getChildFile ("xdg-open.log")),
          marker (folder.getChildFile ("marker")),
          path ("PATH", bin.getFullPathName() + (withXdgOpen ? ":" + juce::SystemStats::getEnvironmentVariable ("PATH", {}) : juce::String())),
          logVariable ("QUARVEL_XDG_LOG", argumentsLog.getFullPathName()),
          markerVariable ("QUARVEL_MARKER", marker.getFullPathName())
    {
        bin.createDirectory();

        if (withXdgOpen)
        {
            const auto script = bin.getChildFile ("xdg-open");
            script.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$QUARVEL_XDG_LOG.part\"\nmv \"$QUARVEL_XDG_LOG.part\" \"$QUARVEL_XDG_LOG\"\n", false, false, "\n");
            script.setExecutePermission (true);
        }
    }

    /** The arguments xdg-open was started with, waiting a bounded time for it to run. */
    juce::StringArray recordedArguments() const
    {
        for (int i = 0; i < 500 && ! argumentsLog.existsAsFile(); ++i)
            juce::Thread::sleep (10);

        return juce::StringArray::fromLines (argumentsLog.loadFileAsString().trimEnd());
    }

    bool xdgOpenRan() const { return argumentsLog.existsAsFile(); }
    bool commandWasRun() const { return marker.exists(); }

    static inline const juce::String injection = "$(touch $QUARVEL_MARKER)";

private:
    juce::File bin, argumentsLog, marker;
    ScopedEnvironment path, logVariable, markerVariable;
};

/** An org.freedesktop.FileManager1 service on the session bus, on its own connection and thread,
    recording the URIs of every ShowItems call. */
class FakeFileManager
{
public:
    FakeFileManager()
    {
        thread = std::thread ([this] { run(); });

        for (int i = 0; i < 500 && ! finishedStarting; ++i)
            juce::Thread::sleep (10);
    }

    ~FakeFileManager()
    {
        if (loop != nullptr)
            g_main_loop_quit (loop);

        thread.join();
    }

    bool isRunning() const { return owned; }

    std::vector<std::string> shownUris() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return uris;
    }

private:
    void run()
    {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default (context);
        loop = g_main_loop_new (context, false);

        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync (G_BUS_TYPE_SESSION, nullptr, &error);
        GDBusConnection* connection = nullptr;

        if (address != nullptr)
            connection = g_dbus_connection_new_for_address_sync (address,
                                                                 static_cast<GDBusConnectionFlags> (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                                                                                    | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                                 nullptr, nullptr, &error);
        g_free (address);
        g_clear_error (&error);

        guint registration = 0;

        if (connection != nullptr)
        {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml (
                "<node><interface name='org.freedesktop.FileManager1'>"
                "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
                "<arg type='s' name='startupId' direction='in'/></method>"
                "</interface></node>",
                nullptr);

            static const GDBusInterfaceVTable vtable { &FakeFileManager::methodCall, nullptr, nullptr, {} };
            registration = g_dbus_connection_register_object (connection, "/org/freedesktop/FileManager1",
                                                              node->interfaces[0], &vtable, this, nullptr, nullptr);
            g_dbus_node_info_unref (node);

            GVariant* reply = g_dbus_connection_call_sync (connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                           "org.freedesktop.DBus", "RequestName",
                                                           g_variant_new ("(su)", "org.freedesktop.FileManager1", 4u),
                                                           G_VARIANT_TYPE ("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (reply != nullptr)
            {
                guint32 outcome = 0;
                g_variant_get (reply, "(u)", &outcome);
                owned = registration != 0 && outcome == 1;
                g_variant_unref (reply);
            }
        }

        finishedStarting = true;

        if (owned)
            g_main_loop_run (loop);

        if (connection != nullptr)
        {
            if (registration != 0)
                g_dbus_connection_unregister_object (connection, registration);

            g_dbus_connection_close_sync (connection, nullptr, nullptr);
            g_object_unref (connection);
        }

        g_main_context_pop_thread_default (context);
        g_main_loop_unref (loop);
        g_main_context_unref (context);
    }

    static void methodCall (GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
    {
        auto* fake = static_cast<FakeFileManager*> (self);
        GVariant* list = g_variant_get_child_value (parameters, 0);
        gsize count = 0;
        const gchar** items = g_variant_get_strv (list, &count);
        {
            const std::lock_guard<std::mutex> lock (fake->mutex);
            for (gsize i = 0; i < count; ++i)
                fake->uris.emplace_back (items[i]);
        }
        g_free (items);
        g_variant_unref (list);
        g_dbus_method_invocation_return_value (invocation, nullptr);
    }

    std::thread thread;
    GMainLoop* loop = nullptr;
    std::atomic<bool> finishedStarting { false }, owned { false };
    mutable std::mutex mutex;
    std::vector<std::string> uris;
};

juce::String pathOfUri (const std::string& uri)
{
    GFile* file = g_file_new_for_uri (uri.c_str());
    gchar* path = g_file_get_path (file);
    auto result = juce::String::fromUTF8 (path != nullptr ? path : "");
    g_free (path);
    g_object_unref (file);
    return result;
}

bool hasSessionBus()
{
    return juce::SystemStats::getEnvironmentVariable ("DBUS_SESSION_BUS_ADDRESS", {}).isNotEmpty();
}

class RevealTest : public testing::Test
{
protected:
    TempDataHome dataHome;
    // A data folder whose name a shell would run.
    juce::File strangeHome = dataHome.getFolder().getChildFile ("data" + FakeDesktop::injection);
    ScopedEnvironment useStrangeHome { "XDG_DATA_HOME", strangeHome.getFullPathName() };

    ReplyCatcher reveal()
    {
        ReplyCatcher catcher;
        catcher.reply() (TakeMethods::revealTakesFolder());
        EXPECT_TRUE (pumpUntil ([&] { return catcher.count() > 0; }));
        return catcher;
    }
};

//==============================================================================
TEST_F (RevealTest, theFileManagerServiceIsAskedToShowTheTakesFolderByItsLiteralPath)
{
    if (! hasSessionBus())
        GTEST_SKIP() << "no session bus";

    FakeDesktop desktop (dataHome.getFolder());
    FakeFileManager fileManager;
    ASSERT_TRUE (fileManager.isRunning());

    EXPECT_TRUE (reveal().isNullResult());

    const auto uris = fileManager.shownUris();
    ASSERT_EQ (uris.size(), 1u);
    EXPECT_EQ (pathOfUri (uris[0]), takesFolder().getFullPathName());
    EXPECT_TRUE (takesFolder().getFullPathName().contains (FakeDesktop::injection));
    EXPECT_FALSE (desktop.xdgOpenRan());
    EXPECT_FALSE (desktop.commandWasRun());
}

TEST_F (RevealTest, withoutAFileManagerServiceXdgOpenGetsThePathAsOneArgumentAndNoShellRunsIt)
{
    FakeDesktop desktop (dataHome.getFolder());

    EXPECT_TRUE (reveal().isNullResult());

    EXPECT_EQ (desktop.recordedArguments(), juce::StringArray { takesFolder().getFullPathName() });
    EXPECT_FALSE (desktop.commandWasRun());
}

TEST_F (RevealTest, aMachineWithoutAFileManagerAnswersNullAndLogsNothingAlarming)
{
    FakeDesktop desktop (dataHome.getFolder(), false);

    EXPECT_TRUE (reveal().isNullResult());

    const auto log = readLog();
    EXPECT_FALSE (log.contains (" error ") || log.contains (" warn ")) << log;
    EXPECT_FALSE (desktop.commandWasRun());
}

//==============================================================================
TEST (OpenUrl, opensOnlyHttpsAndLocalServerLinks)
{
    const juce::String refused = R"({"error": {"code": "bad_request", "message": "Only https links can be opened."}})";

    for (const auto* url : { "http://localhost", "HTTPS://example.com", "Https://example.com", "http://example.com/",
                             "http://[::1]:8080/", "mailto:someone@example.com", "", " https://example.com",
                             "file:///etc/passwd", "javascript:alert(1)", "http://127.0.0.1", "http://localhost.example.com/" })
    {
        EXPECT_FALSE (FileExchange::mayOpen (url)) << url;

        ReplyCatcher catcher;
        FileExchange::openUrl (object ({ { "url", url } }), catcher.reply());
        EXPECT_EQ (catcher.text(), refused) << url;
    }

    for (const auto* url : { "https://example.com/a?b=c", "http://127.0.0.1:8080/x", "http://localhost/path", "http://localhost:3000" })
        EXPECT_TRUE (FileExchange::mayOpen (url)) << url;
}

// These begin like links to this machine, and a browser takes them to another host.
TEST (OpenUrl, decidesOnTheHostTheLinkNamesNotOnHowItBegins)
{
    for (const auto* url : { "http://localhost:@attacker.example/", "http://localhost:80@attacker.example/",
                             "http://127.0.0.1:@attacker.example", "http://127.0.0.1:8080@attacker.example/x",
                             "http://localhost:pass@attacker.example/", "http://localhost:80\\@attacker.example/",
                             "http://localhost:8080.attacker.example/", "http://127.0.0.1:123456/", "http://localhost: 80/" })
        EXPECT_FALSE (FileExchange::mayOpen (url)) << url;

    for (const auto* url : { "http://localhost:8080/a@b", "http://127.0.0.1:1/?q=@x", "http://localhost/#@x",
                             "http://localhost:", "http://localhost:65535/", "https://user@example.com/" })
        EXPECT_TRUE (FileExchange::mayOpen (url)) << url;
}

TEST (OpenUrl, atMostThreeLinksOpenInAnySecondAndTheRestAreDropped)
{
    FileExchange::LinkRateLimit limit;
    EXPECT_TRUE (limit.allow (1000));
    EXPECT_TRUE (limit.allow (1001));
    EXPECT_TRUE (limit.allow (1500));
    EXPECT_FALSE (limit.allow (1501));
    EXPECT_FALSE (limit.allow (1999));
    EXPECT_TRUE (limit.allow (2000)); // the first has left the last second
    EXPECT_FALSE (limit.allow (2000));
    EXPECT_TRUE (limit.allow (2001));
    EXPECT_TRUE (limit.allow (9000));
}

TEST (OpenUrl, aPageOpeningFiftyLinksAtOnceGetsOnlyAFewBrowserWindows)
{
    TempDataHome home;
    const auto bin = home.getFolder().getChildFile ("bin");
    const auto opened = home.getFolder().getChildFile ("opened.log");
    ASSERT_TRUE (bin.createDirectory());
    const auto script = bin.getChildFile ("xdg-open");
    ASSERT_TRUE (script.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$QUARVEL_OPENED\"\n", false, false, "\n"));
    ASSERT_TRUE (script.setExecutePermission (true));
    ScopedEnvironment path ("PATH", bin.getFullPathName() + ":" + juce::SystemStats::getEnvironmentVariable ("PATH", {}));
    ScopedEnvironment log ("QUARVEL_OPENED", opened.getFullPathName());

    juce::Thread::sleep (1100); // no link of another test counts against this one
    const auto start = juce::Time::getMillisecondCounterHiRes();
    for (int i = 0; i < 51; ++i)
    {
        ReplyCatcher catcher;
        FileExchange::openUrl (object ({ { "url", "https://example.com/" + juce::String (i) } }), catcher.reply());
        EXPECT_TRUE (catcher.isNullResult());
    }
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;

    // However slow the machine, each started second lets three more through.
    const auto allowed = FileExchange::mostLinksPerSecond * (1 + (int) seconds);
    const auto dropped = juce::StringArray::fromLines (readLog().trimEnd()).size();
    EXPECT_GE (dropped, 51 - allowed);
    EXPECT_TRUE (readLog().contains ("warn   bridge openUrl dropped a link: more than 3 links in one second")) << readLog();

    // The xdg-opens that were started write their lines.
    const auto linesWritten = [&] { return juce::StringArray::fromLines (opened.loadFileAsString().trimEnd()); };
    for (int i = 0; i < 1000 && linesWritten().size() + dropped < 51; ++i)
        juce::Thread::sleep (10);
    const auto lines = linesWritten();
    EXPECT_LE (lines.size(), allowed);
    EXPECT_EQ (lines.size() + dropped, 51);
    // The first link is among those opened; the xdg-opens started together write in any order.
    EXPECT_TRUE (lines.contains ("https://example.com/0")) << lines.joinIntoString (" ");
}

TEST (OpenUrl, aLinkReachesXdgOpenAsOneArgumentAndNoShellRunsIt)
{
    TempDataHome home;
    FakeDesktop desktop (home.getFolder());
    const auto url = "https://example.com/a b?q=\"x\"&r=" + FakeDesktop::injection + "`touch $QUARVEL_MARKER`";

    ReplyCatcher catcher;
    FileExchange::openUrl (object ({ { "url", url } }), catcher.reply());
    EXPECT_TRUE (catcher.isNullResult());

    EXPECT_EQ (desktop.recordedArguments(), juce::StringArray { url });
    EXPECT_FALSE (desktop.commandWasRun());
}

//==============================================================================
class Notices : public testing::Test
{
protected:
    TempDataHome home;
    juce::File folder = home.getFolder();
    juce::File bundle = folder.getChildFile ("Quarvel.vst3");
    juce::File inside = bundle.getChildFile ("Contents/Resources/THIRD_PARTY_NOTICES.txt");
    juce::File beside = folder.getChildFile ("THIRD_PARTY_NOTICES.txt");
};

TEST_F (Notices, theBundlesOwnNoticesComeFirstThenThoseBesideIt)
{
    EXPECT_EQ (FileExchange::noticesFileFor (bundle), juce::File());

    ASSERT_TRUE (beside.replaceWithText ("beside"));
    EXPECT_EQ (FileExchange::noticesFileFor (bundle), beside);

    ASSERT_TRUE (inside.getParentDirectory().createDirectory());
    ASSERT_TRUE (inside.replaceWithText ("inside"));
    EXPECT_EQ (FileExchange::noticesFileFor (bundle), inside);
}

TEST_F (Notices, theBundleIsTheFolderAroundThePluginLibraryOrTheProgramItself)
{
    EXPECT_EQ (FileExchange::bundleOf (bundle.getChildFile ("Contents/x86_64-linux/Quarvel.so")), bundle);
    EXPECT_EQ (FileExchange::bundleOf (folder.getChildFile ("Quarvel.lv2/Quarvel.so")), folder.getChildFile ("Quarvel.lv2"));
    EXPECT_EQ (FileExchange::bundleOf (folder.getChildFile ("Standalone/Quarvel")), folder.getChildFile ("Standalone/Quarvel"));
}

TEST_F (Notices, everyBuiltBundleCarriesTheNoticesWithJuceAndTheBankLicences)
{
    const auto artefacts = juce::File (QUARVEL_BINARY_DIR).getChildFile ("Quarvel_artefacts/Release");
    const juce::Array<juce::File> bundles { artefacts.getChildFile ("VST3/Quarvel.vst3"),
                                            artefacts.getChildFile ("LV2/Quarvel.lv2"),
                                            artefacts.getChildFile ("Standalone/Quarvel") };
    int checked = 0;

    for (const auto& b : bundles)
    {
        if (! b.exists())
            continue;

        const auto notices = FileExchange::noticesFileFor (b);
        ASSERT_TRUE (notices.existsAsFile()) << b.getFullPathName();
        const auto text = notices.loadFileAsString();
        EXPECT_TRUE (text.contains ("JUCE")) << b.getFullPathName();
        EXPECT_TRUE (text.contains ("General MIDI sound banks")) << b.getFullPathName();
        EXPECT_TRUE (text.contains ("npm packages in the editor page")) << b.getFullPathName();
        ++checked;
    }

    if (checked == 0)
        GTEST_SKIP() << "no plug-in bundles in this build";
}

TEST_F (Notices, aMissingNoticesFileIsNull)
{
    // The test program is no bundle and has no notices beside it.
    ReplyCatcher catcher;
    FileExchange::readNotices (catcher.reply());
    const auto exe = juce::File::getSpecialLocation (juce::File::currentApplicationFile);

    if (FileExchange::noticesFileFor (FileExchange::bundleOf (exe)) == juce::File())
        EXPECT_TRUE (catcher.isNullResult());
    else
        EXPECT_TRUE (catcher.result().isString());
}
} // namespace
