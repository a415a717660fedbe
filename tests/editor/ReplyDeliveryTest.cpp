/*
 * Tests the bridge's reply path: readArguments splits an invoke's argument list into method and
 * payload, wrap passes replies of at most 16384 characters through and turns longer ones into a
 * qvb64: prefix plus Base64 of their UTF-8, and makeReply builds the function that wraps, logs and
 * delivers a reply. Delivered records each completion call and whether it ran on the message
 * thread, so the tests can tell immediate delivery from a posted one. Each reply test uses its own
 * TempDataHome, so its log counts start from an empty log.
 */
#include "editor/ReplyDelivery.h"
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace quarvel;

TEST (InvokeArguments, MissingArgumentsBecomeEmptyAndExtraOnesAreIgnored)
{
    struct Case
    {
        juce::Array<juce::var> args;
        juce::String method, payload;
    };
    // A missing first or second argument yields an empty string and a third is dropped. Non-string
    // values are turned into text: 42 becomes 42 and a void var becomes empty.
    const Case cases[] = {
        { {}, "", "" },
        { { "getHost" }, "getHost", "" },
        { { "log", "{\"level\": \"info\"}" }, "log", "{\"level\": \"info\"}" },
        { { "trace", "{}", "ignored" }, "trace", "{}" },
        { { 42, juce::var() }, "42", "" },
    };

    for (const auto& c : cases)
    {
        const auto call = ReplyDelivery::readArguments (c.args);
        EXPECT_EQ (call.method, c.method) << c.args.size() << " arguments";
        EXPECT_EQ (call.payload, c.payload) << c.args.size() << " arguments";
    }
}

TEST (ReplyWrapping, RepliesUpTo16384CharactersPassUnchangedAndLongerOnesAreBase64OfTheirUtf8)
{
    const juce::String ascii16384 = juce::String::repeatedString ("a", 16384);
    // Exactly 16384 characters is the longest reply that stays plain, and the empty reply stays
    // empty too.
    EXPECT_EQ (ReplyDelivery::wrap (ascii16384), ascii16384);
    EXPECT_EQ (ReplyDelivery::wrap (""), "");

    const auto ascii16385 = ascii16384 + "b";
    const auto wrapped = ReplyDelivery::wrap (ascii16385);
    ASSERT_TRUE (wrapped.startsWith ("qvb64:"));
    juce::MemoryOutputStream decoded;
    // substring (6) skips the six-character qvb64: prefix before decoding.
    ASSERT_TRUE (juce::Base64::convertFromBase64 (decoded, wrapped.substring (6)));
    EXPECT_EQ (decoded.toUTF8(), ascii16385);

    // Characters are counted, bytes are encoded: 16384 two-byte characters stay plain.
    const auto umlauts = juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xbc"), 16384);
    EXPECT_EQ (umlauts.getNumBytesAsUTF8(), 32768u);
    EXPECT_EQ (ReplyDelivery::wrap (umlauts), umlauts);

    const auto oneMore = umlauts + juce::String::fromUTF8 ("\xe9\x9f\xb3");
    const auto wrappedUtf8 = ReplyDelivery::wrap (oneMore);
    ASSERT_TRUE (wrappedUtf8.startsWith ("qvb64:"));
    juce::MemoryOutputStream bytes;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (bytes, wrappedUtf8.substring (6)));
    // The decoded byte count must equal the text's UTF-8 size, so the encoding covers every byte
    // and not just one per character.
    EXPECT_EQ (bytes.getDataSize(), oneMore.getNumBytesAsUTF8());
    EXPECT_EQ (bytes.toUTF8(), oneMore);
    // The Base64 text must stay on one line, with no line breaks inserted.
    EXPECT_FALSE (wrappedUtf8.containsAnyOf ("\r\n"));
}

namespace
{
struct Delivered
{
    std::vector<juce::String> texts;
    std::vector<bool> onMessageThread;

    // Hands out a completion that appends to this object, so the object must outlive every reply
    // that may still call it.
    ReplyDelivery::Completion completion()
    {
        return [this] (juce::var v) {
            texts.push_back (v.toString());
            onMessageThread.push_back (juce::MessageManager::existsAndIsCurrentThread());
        };
    }
};
} // namespace

TEST (ReplyFunction, AReplyOnTheMessageThreadIsDeliveredAtOnceAndLoggedOnce)
{
    test::TempDataHome home;
    Delivered got;
    auto alive = std::make_shared<std::atomic<bool>> (true);

    auto reply = ReplyDelivery::makeReply (got.completion(), "getHost", alive);
    reply ("{\"result\": null}");

    // The reply arrived before reply returned, since the test body runs on the message thread.
    ASSERT_EQ (got.texts.size(), 1u);
    EXPECT_EQ (got.texts[0], "{\"result\": null}");
    // The logged length is that of the reply text: {"result": null} is 16 characters.
    EXPECT_EQ (test::countLogLines ("bridge getHost -> reply 16 chars"), 1);
    EXPECT_TRUE (test::readLog().contains ("debug"));
}

TEST (ReplyFunction, TheMethodNameIsLoggedOnOneLineAndCutTo64Characters)
{
    test::TempDataHome home;
    Delivered got;
    auto alive = std::make_shared<std::atomic<bool>> (true);

    // A line break in the method name must not start a new log line. It is logged as a space, so
    // the forged text stays inside this one line.
    ReplyDelivery::makeReply (got.completion(), "no.such\n2026-01-01T00:00:00.000Z  error  forged", alive) ("{}");
    // A 100000-character name is cut to its first 64 characters in the log.
    ReplyDelivery::makeReply (got.completion(), juce::String::repeatedString ("m", 100000), alive) ("{}");

    const auto lines = juce::StringArray::fromLines (test::readLog().trimEnd());
    ASSERT_EQ (lines.size(), 2) << test::readLog();
    EXPECT_TRUE (lines[0].endsWith ("bridge no.such 2026-01-01T00:00:00.000Z  error  forged -> reply 2 chars")) << lines[0];
    EXPECT_TRUE (lines[1].endsWith ("bridge " + juce::String::repeatedString ("m", 64) + " -> reply 2 chars")) << lines[1];
}

TEST (ReplyFunction, AReplyFromAWorkerThreadIsDeliveredOnTheMessageThread)
{
    test::TempDataHome home;
    Delivered got;
    auto alive = std::make_shared<std::atomic<bool>> (true);
    auto reply = ReplyDelivery::makeReply (got.completion(), "storage.read", alive);

    // The 12 characters before the x's, 20000 x's and 2 closing characters make 20014, above
    // 16384, so the delivered text is wrapped.
    const auto longReply = "{\"result\": \"" + juce::String::repeatedString ("x", 20000) + "\"}";
    std::thread worker ([&] { reply (longReply); });
    worker.join();

    // A reply from another thread is posted, so nothing arrives until messages are pumped.
    EXPECT_TRUE (got.texts.empty());
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return ! got.texts.empty(); }));
    EXPECT_TRUE (got.onMessageThread[0]);
    EXPECT_TRUE (got.texts[0].startsWith ("qvb64:"));
    EXPECT_EQ (test::countLogLines ("bridge storage.read -> reply 20014 chars"), 1);
}

TEST (ReplyFunction, RepliesAfterTheEditorClosedAreDroppedButStillLogged)
{
    test::TempDataHome home;
    Delivered got;
    auto alive = std::make_shared<std::atomic<bool>> (true);
    auto fromWorker = ReplyDelivery::makeReply (got.completion(), "http", alive);
    auto fromMessageThread = ReplyDelivery::makeReply (got.completion(), "trace", alive);

    // Posted while the editor lived, delivered after it closed.
    std::thread worker ([&] { fromWorker ("{\"result\": 1}"); });
    worker.join();
    // Clearing alive drops both the reply already posted from the worker and the one given on the
    // message thread after it.
    alive->store (false);
    fromMessageThread ("{\"result\": null}");

    bool drained = false;
    // This is posted after the worker's reply, so by the time it runs the message queue has
    // handled that reply as well.
    juce::MessageManager::callAsync ([&] { drained = true; });
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return drained; }));

    EXPECT_TRUE (got.texts.empty());
    // Each dropped reply is still logged once with its length: 13 and 16 characters.
    EXPECT_EQ (test::countLogLines ("bridge http -> reply 13 chars"), 1);
    EXPECT_EQ (test::countLogLines ("bridge trace -> reply 16 chars"), 1);
}
