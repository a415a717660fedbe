// quarvel_pagehost: the native side of the editor without its window, for browser tests and the
// page's development loop. Runs the real processor (its bank, its audio at real-time pace on a
// simulated clock) and the real Bridge with the editor's hooks, and speaks JSON lines on standard
// input and output; nothing listens on a socket.
//
//   quarvel_pagehost                         the session (see webui/e2e/harness for the protocol)
//   quarvel_pagehost --methods               the Bridge's method names, one a line
//   quarvel_pagehost --integration-script R  the script the web view installs, for the root R
//   quarvel_pagehost --policy                the policy header the web view serves the page with
//
// The log and every stored file go under the XDG_DATA_HOME it is started with.
#include "bridge/Bridge.h"
#include "webview/ContentSecurityPolicy.h"
#include "webview/NativeIntegrationScript.h"
#include "tools/pagehost/LineChannel.h"
#include "tools/pagehost/PageSession.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

using namespace quarvel;

namespace
{
void print (const juce::String& text)
{
    std::fputs (text.toRawUTF8(), stdout);
    std::fflush (stdout);
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.contains ("--methods"))
    {
        print (Bridge::methodNames().joinIntoString ("\n") + "\n");
        return 0;
    }

    if (args.contains ("--policy"))
    {
        print (juce::String (contentSecurityPolicy) + "\n");
        return 0;
    }

    if (const auto at = args.indexOf ("--integration-script"); at >= 0)
    {
        if (at + 1 >= args.size())
        {
            std::fputs ("quarvel_pagehost: --integration-script needs the page's root URL\n", stderr);
            return 2;
        }
        // The editor's view offers the page one native function.
        print (nativeIntegrationScript (juce::StringArray { "invoke" }, args[at + 1]));
        return 0;
    }

    if (! args.isEmpty())
    {
        std::fputs ("usage: quarvel_pagehost [--methods | --policy | --integration-script ROOT]\n", stderr);
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    auto* messages = juce::MessageManager::getInstance();

    auto session = std::make_unique<pagehost::PageSession>();
    pagehost::LineChannel channel (
        [&session, messages] (const juce::String& line) {
            const auto message = juce::JSON::parse (line);
            if (! message.isObject())
            {
                auto* complaint = new juce::DynamicObject();
                complaint->setProperty ("type", "answer");
                complaint->setProperty ("error", "not a JSON object: " + line.substring (0, 200));
                pagehost::LineChannel::write (juce::var (complaint));
                return;
            }
            if (session != nullptr && ! session->handle (message))
                messages->stopDispatchLoop();
        },
        [messages] { messages->stopDispatchLoop(); });

    auto* ready = new juce::DynamicObject();
    ready->setProperty ("type", "ready");
    ready->setProperty ("sampleRate", pagehost::SimulatedAudio::sampleRate);
    ready->setProperty ("blockSize", pagehost::SimulatedAudio::blockSize);
    pagehost::LineChannel::write (juce::var (ready));

    channel.start();
    messages->runDispatchLoop();

    session.reset();
    return 0;
}
