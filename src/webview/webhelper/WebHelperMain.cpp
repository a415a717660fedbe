// The web helper: one WebKitGTK view in an XEmbed plug, driven by the editor over the socket on
// file descriptor 3. It serves pages only from the "juce" scheme (asking the parent for every
// resource), passes the page's messages and every navigation decision to the parent, and runs the
// parent's scripts. It dies with its parent, and on any malformed message.

#include "webview/ContentSecurityPolicy.h"
#include "webview/HelperProtocol.h"
#include "webview/PipeFrameDecoder.h"

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quarvel;
using helperprotocol::FromHelper;
using helperprotocol::ToHelper;

namespace
{
constexpr int channelFd = 3;
constexpr const char* root = helperprotocol::resourceRoot;

// A proxy of a kind no one implements: a connection through it fails before any socket is
// opened, so it cannot reach a server that happens to listen where a real proxy would be.
constexpr const char* unusableProxy = "quarvel-nowhere://0.0.0.0:1";

// A page whose process ends is reloaded at most this many times; then a plain message takes its
// place, so a page that brings its process down at once does not start new ones for ever.
constexpr int mostReloads = 3;
constexpr const char* pageEndedMessage =
    "The Quarvel interface stopped working. Close the plug-in window and open it again to restart it.";

struct Helper
{
    GtkWidget* plug = nullptr;
    GtkWidget* box = nullptr;
    int reloads = 0;
    bool gaveUp = false; // the message stands; nothing loads or runs in the view any more
    WebKitWebView* view = nullptr;
    PipeFrameDecoder decoder;
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, WebKitURISchemeRequest*> resourceRequests;
    std::map<std::uint64_t, WebKitPolicyDecision*> navigationDecisions;
    std::map<std::uint64_t, std::string> navigationURLs;
    std::string dragURI;
};

Helper helper;

[[noreturn]] void quit (int status)
{
    // WebKit's own processes notice the closed connection and end with us.
    _exit (status);
}

void send (FromHelper type, std::vector<std::string> fields)
{
    const auto frame = encodePipeMessage ({ static_cast<std::uint8_t> (type), std::move (fields) });
    std::size_t written = 0;
    while (written < frame.size())
    {
        const auto n = ::send (channelFd, frame.data() + written, frame.size() - written, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            quit (0); // the parent is gone
        written += static_cast<std::size_t> (n);
    }
}

bool isAllowedURL (const std::string& url)
{
    return url == "about:blank" || url.rfind (root, 0) == 0;
}

std::uint64_t parseId (const std::string& text)
{
    char* end = nullptr;
    const auto value = std::strtoull (text.c_str(), &end, 10);
    if (text.empty() || end == nullptr || *end != '\0')
        quit (3);
    return value;
}

//==============================================================================
void serveScheme (WebKitURISchemeRequest* request, gpointer)
{
    const std::string uri = webkit_uri_scheme_request_get_uri (request);
    if (uri.rfind (root, 0) != 0)
    {
        GError* error = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error (request, error);
        g_error_free (error);
        return;
    }

    const auto* path = webkit_uri_scheme_request_get_path (request);
    const auto id = helper.nextId++;
    helper.resourceRequests[id] = WEBKIT_URI_SCHEME_REQUEST (g_object_ref (request));
    send (FromHelper::resourceRequest, { std::to_string (id), path != nullptr && *path != '\0' ? path : "/" });
}

void finishResource (const PipeMessage& m)
{
    const auto found = helper.resourceRequests.find (parseId (m.field (0)));
    if (found == helper.resourceRequests.end())
        return;

    auto* request = found->second;
    helper.resourceRequests.erase (found);

    if (m.field (1) != "1")
    {
        GError* error = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error (request, error);
        g_error_free (error);
        g_object_unref (request);
        return;
    }

    const auto& body = m.field (3);
    GBytes* bytes = g_bytes_new (body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes (bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new (stream, static_cast<gint64> (body.size()));
    webkit_uri_scheme_response_set_content_type (response, m.field (2).empty() ? "application/octet-stream"
                                                                               : m.field (2).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new (SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append (headers, "Content-Security-Policy", contentSecurityPolicy);
    webkit_uri_scheme_response_set_http_headers (response, headers);
    webkit_uri_scheme_request_finish_with_response (request, response);
    g_object_unref (response);
    g_object_unref (stream);
    g_bytes_unref (bytes);
    g_object_unref (request);
}

//==============================================================================
gboolean decidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;

    auto* navigation = webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
    auto* request = webkit_navigation_action_get_request (navigation);
    const std::string url = webkit_uri_request_get_uri (request);

    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    {
        webkit_policy_decision_ignore (decision);
        send (FromHelper::newWindowRequest, { url });
        return TRUE;
    }

    // The parent decides; the answer comes back later, while WebKit holds the navigation.
    const auto id = helper.nextId++;
    helper.navigationDecisions[id] = WEBKIT_POLICY_DECISION (g_object_ref (decision));
    helper.navigationURLs[id] = url;
    send (FromHelper::navigationRequest, { std::to_string (id), url });
    return TRUE;
}

void finishNavigation (const PipeMessage& m)
{
    const auto id = parseId (m.field (0));
    const auto found = helper.navigationDecisions.find (id);
    if (found == helper.navigationDecisions.end())
        return;

    auto* decision = found->second;
    const auto url = helper.navigationURLs[id];
    helper.navigationDecisions.erase (found);
    helper.navigationURLs.erase (id);

    // Whatever the parent says, this view shows nothing but our own pages.
    if (m.field (1) == "1" && isAllowedURL (url))
        webkit_policy_decision_use (decision);
    else
        webkit_policy_decision_ignore (decision);
    g_object_unref (decision);
}

GtkWidget* createWebView (WebKitWebView*, WebKitNavigationAction* navigation, gpointer)
{
    auto* request = webkit_navigation_action_get_request (navigation);
    const auto* uri = request != nullptr ? webkit_uri_request_get_uri (request) : nullptr;
    send (FromHelper::newWindowRequest, { uri != nullptr ? uri : "" });
    return nullptr; // no new windows, ever
}

void loadChanged (WebKitWebView* view, WebKitLoadEvent event, gpointer)
{
    if (event == WEBKIT_LOAD_FINISHED)
    {
        const auto* uri = webkit_web_view_get_uri (view);
        send (FromHelper::pageFinished, { uri != nullptr ? uri : "" });
    }
}

gboolean loadFailed (WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer)
{
    // Refused and replaced navigations are not failures.
    if (g_error_matches (error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)
        || g_error_matches (error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
        return FALSE;

    send (FromHelper::loadFailed, { uri != nullptr ? uri : "", error != nullptr ? error->message : "" });
    return FALSE;
}

void closeRequested (WebKitWebView*, gpointer) { send (FromHelper::closeRequest, {}); }

gboolean permissionRequested (WebKitWebView*, WebKitPermissionRequest* request, gpointer)
{
    webkit_permission_request_deny (request);
    return TRUE;
}

void showPlainMessage()
{
    GtkWidget* label = gtk_label_new (pageEndedMessage);
    gtk_label_set_line_wrap (GTK_LABEL (label), TRUE);
    gtk_widget_hide (GTK_WIDGET (helper.view));
    gtk_box_pack_start (GTK_BOX (helper.box), label, TRUE, TRUE, 0);
    gtk_widget_show (label);
}

void webProcessEnded (WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer)
{
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                                                                           : "was ended";
    if (helper.gaveUp)
        return;

    const bool reload = helper.reloads < mostReloads;
    send (FromHelper::pageProcessEnded, { why, reload ? "1" : "0" });

    if (! reload)
    {
        helper.gaveUp = true;
        return showPlainMessage();
    }

    ++helper.reloads;
    webkit_web_view_reload (view);
}

void scriptMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer)
{
    JSCValue* value = webkit_javascript_result_get_js_value (result);
    if (value == nullptr || ! jsc_value_is_string (value))
        return;
    gchar* text = jsc_value_to_string (value);
    send (FromHelper::pageMessage, { text != nullptr ? text : "" });
    g_free (text);
}

//==============================================================================
void evaluationFinished (GObject* source, GAsyncResult* result, gpointer data)
{
    auto* id = static_cast<std::string*> (data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish (WEBKIT_WEB_VIEW (source), result, &error);

    if (value == nullptr)
    {
        send (FromHelper::evaluationResult, { *id, "0", error != nullptr ? error->message : "the script failed" });
        if (error != nullptr)
            g_error_free (error);
    }
    else
    {
        // Undefined gives no JSON text; DOM nodes and the like cannot be turned into JSON.
        gchar* json = jsc_value_is_undefined (value) ? nullptr : jsc_value_to_json (value, 0);
        JSCException* exception = jsc_context_get_exception (jsc_value_get_context (value));
        if (exception != nullptr)
        {
            send (FromHelper::evaluationResult, { *id, "0", jsc_exception_get_message (exception) });
            jsc_context_clear_exception (jsc_value_get_context (value));
        }
        else
        {
            send (FromHelper::evaluationResult, { *id, "1", json != nullptr ? json : "" });
        }
        g_free (json);
        g_object_unref (value);
    }
    delete id;
}

void evaluate (const PipeMessage& m)
{
    const auto& script = m.field (1);
    if (helper.gaveUp)
    {
        // No page runs any more, and running a script would start its process again.
        if (m.field (0) != "0")
            send (FromHelper::evaluationResult, { std::to_string (parseId (m.field (0))), "0", "the page has stopped" });
        return;
    }
    if (m.field (0) == "0")
    {
        webkit_web_view_evaluate_javascript (helper.view, script.data(), static_cast<gssize> (script.size()),
                                             nullptr, nullptr, nullptr, nullptr, nullptr);
        return;
    }
    parseId (m.field (0));
    webkit_web_view_evaluate_javascript (helper.view, script.data(), static_cast<gssize> (script.size()),
                                         nullptr, nullptr, nullptr, evaluationFinished, new std::string (m.field (0)));
}

//==============================================================================
void dragDataGet (GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer)
{
    gchar* uris[] = { helper.dragURI.data(), nullptr };
    gtk_selection_data_set_uris (data, uris);
}

// A drag can start here only while the page's gesture holds the button down in our window: the
// pointer is then ours (X gives the pressed window an implicit grab).
bool pointerHeldInView()
{
    GdkWindow* window = gtk_widget_get_window (helper.plug);
    GdkSeat* seat = gdk_display_get_default_seat (gdk_display_get_default());
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer (seat) : nullptr;
    if (window == nullptr || pointer == nullptr)
        return false;

    GdkModifierType state {};
    gint x = 0, y = 0;
    gdk_window_get_device_position (window, pointer, &x, &y, &state);
    const auto buttons = GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK;
    return (state & buttons) != 0;
}

void startDrag (const PipeMessage& m)
{
    bool started = false;
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri (m.field (1).c_str(), nullptr, &error);
    if (uri != nullptr && ! pointerHeldInView())
    {
        g_free (uri);
    }
    else if (uri != nullptr)
    {
        helper.dragURI = uri;
        g_free (uri);

        GtkTargetList* targets = gtk_target_list_new (nullptr, 0);
        gtk_target_list_add_uri_targets (targets, 0);
        // Begins from the button the page's drag gesture holds down: the pointer is ours while it does.
        GdkDragContext* context = gtk_drag_begin_with_coordinates (helper.plug, targets, GDK_ACTION_COPY, 1,
                                                                   nullptr, -1, -1);
        gtk_target_list_unref (targets);
        started = context != nullptr;
    }
    else
    {
        g_error_free (error);
    }
    send (FromHelper::dragResult, { m.field (0), started ? "1" : "0" });
}

//==============================================================================
void handle (const PipeMessage& m)
{
    switch (static_cast<ToHelper> (m.type))
    {
        case ToHelper::load:
            if (isAllowedURL (m.field (0)) && ! helper.gaveUp)
                webkit_web_view_load_uri (helper.view, m.field (0).c_str());
            return;
        case ToHelper::evaluate:
            return evaluate (m);
        case ToHelper::resource:
            return finishResource (m);
        case ToHelper::navigationDecision:
            return finishNavigation (m);
        case ToHelper::startDrag:
            return startDrag (m);
        case ToHelper::quit:
            quit (0);
        case ToHelper::start:
            break;
    }
    quit (3); // a message we do not know: the stream cannot be trusted
}

void handleDecodedMessages()
{
    while (auto message = helper.decoder.next())
        handle (*message);
    if (helper.decoder.hasFailed())
        quit (3);
}

gboolean channelReadable (gint fd, GIOCondition, gpointer)
{
    char buffer[65536];
    const auto n = ::read (fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return G_SOURCE_CONTINUE;
    if (n <= 0)
        quit (0); // the parent closed its end or died

    helper.decoder.append (buffer, static_cast<std::size_t> (n));
    handleDecodedMessages();
    return G_SOURCE_CONTINUE;
}

PipeMessage readStartMessage()
{
    char buffer[65536];
    for (;;)
    {
        if (auto message = helper.decoder.next())
        {
            if (message->type != static_cast<std::uint8_t> (ToHelper::start))
                quit (3);
            return *message;
        }
        if (helper.decoder.hasFailed())
            quit (3);
        const auto n = ::read (channelFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            quit (0);
        helper.decoder.append (buffer, static_cast<std::size_t> (n));
    }
}
} // namespace

int main (int argc, char** argv)
{
    // Die with the parent; if it is already gone, do not start at all.
    prctl (PR_SET_PDEATHSIG, SIGKILL);
    if (argc < 2 || static_cast<long> (getppid()) != std::strtol (argv[1], nullptr, 10))
        return 0;
    std::signal (SIGPIPE, SIG_IGN);

    const auto start = readStartMessage();
    const bool developerTools = start.field (1) == "1";

    gtk_init (&argc, &argv);

    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    // As root, bubblewrap's sandbox leaves /.flatpak-info in the real root, which sends every GLib
    // program on the machine through absent desktop portals.
    webkit_web_context_set_sandbox_enabled (context, geteuid() != 0);
    webkit_web_context_set_cache_model (context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme (context, "juce", serveScheme, nullptr, nullptr);

    // Every network connection WebKit would make goes to a proxy that leads nowhere: resource
    // hints (preconnect, DNS prefetch) are not bound by the page's content rules and once opened
    // connections to any address the page named. Our scheme is served in-process and never
    // uses the network, so nothing but it can load, even where some rule is missed.
    const gchar* const noExceptions[] = { nullptr };
    WebKitNetworkProxySettings* nowhere = webkit_network_proxy_settings_new (unusableProxy, noExceptions);
    webkit_website_data_manager_set_network_proxy_settings (webkit_web_context_get_website_data_manager (context),
                                                            WEBKIT_NETWORK_PROXY_MODE_CUSTOM, nowhere);
    webkit_network_proxy_settings_free (nowhere);
    auto* security = webkit_web_context_get_security_manager (context);
    webkit_security_manager_register_uri_scheme_as_secure (security, "juce");
    webkit_security_manager_register_uri_scheme_as_cors_enabled (security, "juce");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const auto& script = start.field (0);
    WebKitUserScript* userScript = webkit_user_script_new (script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script (content, userScript);
    webkit_user_script_unref (userScript);
    g_signal_connect (content, (std::string ("script-message-received::") + helperprotocol::scriptMessageHandlerName).c_str(),
                      G_CALLBACK (scriptMessage), nullptr);
    webkit_user_content_manager_register_script_message_handler (content, helperprotocol::scriptMessageHandlerName);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras (settings, developerTools);
    webkit_settings_set_allow_file_access_from_file_urls (settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls (settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically (settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout (settings, FALSE);
    webkit_settings_set_enable_page_cache (settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures (settings, FALSE);
    webkit_settings_set_media_playback_requires_user_gesture (settings, TRUE);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS // the proxy above stops prefetching too; this says so twice
        webkit_settings_set_enable_dns_prefetching (settings, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    // Without a GPU, composited rendering costs several times the CPU of plain software drawing.
    if (start.field (2) != "default")
        webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    helper.view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                 "user-content-manager", content, "settings", settings, nullptr));
    g_object_unref (settings);
    g_object_unref (content);

    g_signal_connect (helper.view, "decide-policy", G_CALLBACK (decidePolicy), nullptr);
    g_signal_connect (helper.view, "create", G_CALLBACK (createWebView), nullptr);
    g_signal_connect (helper.view, "load-changed", G_CALLBACK (loadChanged), nullptr);
    g_signal_connect (helper.view, "load-failed", G_CALLBACK (loadFailed), nullptr);
    g_signal_connect (helper.view, "close", G_CALLBACK (closeRequested), nullptr);
    g_signal_connect (helper.view, "permission-request", G_CALLBACK (permissionRequested), nullptr);
    g_signal_connect (helper.view, "web-process-terminated", G_CALLBACK (webProcessEnded), nullptr);

    // Files dragged in from other programs belong to the editor's window, not to the page.
    gtk_drag_dest_unset (GTK_WIDGET (helper.view));

    helper.plug = gtk_plug_new (0);
    helper.box = gtk_box_new (GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start (GTK_BOX (helper.box), GTK_WIDGET (helper.view), TRUE, TRUE, 0);
    gtk_container_add (GTK_CONTAINER (helper.plug), helper.box);
    g_signal_connect (helper.plug, "drag-data-get", G_CALLBACK (dragDataGet), nullptr);
    g_signal_connect (helper.plug, "destroy", G_CALLBACK (+[] (GtkWidget*, gpointer) { quit (0); }), nullptr);
    // Being let go by one editor window is no reason to close: the next window of the same
    // instance embeds this plug again, page and all. The helper ends with its pipe instead.
    g_signal_connect (helper.plug, "delete-event", G_CALLBACK (+[] (GtkWidget*, GdkEvent*, gpointer) -> gboolean { return TRUE; }), nullptr);
    gtk_widget_show_all (helper.plug);

    g_unix_fd_add (channelFd, static_cast<GIOCondition> (G_IO_IN | G_IO_HUP | G_IO_ERR), channelReadable, nullptr);
    send (FromHelper::ready, { std::to_string (static_cast<unsigned long> (gtk_plug_get_id (GTK_PLUG (helper.plug)))) });
    // Messages that arrived together with the start message are already decoded.
    handleDecodedMessages();

    gtk_main();
    return 0;
}
