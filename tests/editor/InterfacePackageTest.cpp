/*
 * Checks InterfacePackage, which unpacks the editor's embedded page and serves it. A package is
 * the tag QVUI, a 32-bit length of the unpacked document, then a gzip body scrambled by a seeded
 * keystream, and the helpers build packages that way so each field can be set wrong on purpose.
 * unpack reports notAPackage, didNotUnpack or unpacked. A served instance calls its source once,
 * on the first request, and keeps the result, failure included.
 */
#include "editor/InterfacePackage.h"
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

using namespace quarvel;

namespace
{
juce::MemoryBlock gzip (const juce::MemoryBlock& data)
{
    juce::MemoryOutputStream out;
    {
        // The inner scope destroys the compressor, which flushes the gzip trailer into out before
        // the block is taken.
        juce::GZIPCompressorOutputStream zipper (out, 9, 15 + 16); // gzip framing
        zipper.write (data.getData(), data.getSize());
    }
    return out.getMemoryBlock();
}

// storedLength is passed separately from the body so tests can make it disagree with the real
// document size; seed defaults to the package's own keystream seed.
juce::MemoryBlock makePackage (const juce::MemoryBlock& body, juce::uint32 storedLength,
                               juce::uint32 seed = InterfacePackage::keystreamSeed)
{
    juce::MemoryBlock scrambled (body);
    InterfacePackage::scramble (scrambled.getData(), scrambled.getSize(), seed);

    juce::MemoryOutputStream out;
    out.write ("QVUI", 4);
    out.writeInt (static_cast<int> (storedLength)); // little-endian
    out.write (scrambled.getData(), scrambled.getSize());
    return out.getMemoryBlock();
}

juce::MemoryBlock packageOf (const juce::String& document)
{
    const juce::MemoryBlock doc (document.toRawUTF8(), document.getNumBytesAsUTF8());
    // The stored length is the document's UTF-8 byte count; page holds non-ASCII letters, so this
    // differs from its character count.
    return makePackage (gzip (doc), static_cast<juce::uint32> (doc.getSize()));
}

InterfacePackage::Status statusOf (const juce::MemoryBlock& package)
{
    return InterfacePackage::unpack (package.getData(), package.getSize()).status;
}

juce::String text (const WebBrowserComponent::Resource& r)
{
    return juce::String::fromUTF8 (reinterpret_cast<const char*> (r.data.data()), static_cast<int> (r.data.size()));
}

const juce::String page = "<!doctype html><title>Quarvel</title><script>let x = 'Grüße';</script>";
} // namespace

TEST (InterfacePackage, AValidPackageServesTheWholeDocumentAsHtmlForEveryPath)
{
    test::TempDataHome home;
    const auto package = packageOf (page);
    // The source returns a pointer into package, so package must outlive served.
    InterfacePackage served ([&] { return std::pair<const void*, size_t> { package.getData(), package.getSize() }; });

    // The path is never consulted: the root, file names and a query string all get the whole
    // document as text/html, and a good unpack writes nothing to the log.
    for (auto path : { "", "/", "index.html", "/assets/app.js", "/style.css", "/img/logo.png?x=1" })
    {
        const auto resource = served.serve (path);
        ASSERT_TRUE (resource.has_value()) << path;
        EXPECT_EQ (resource->mimeType, "text/html") << path;
        EXPECT_EQ (text (*resource), page) << path;
    }
    EXPECT_EQ (test::readLog(), "");
}

TEST (InterfacePackage, ScramblingTwiceWithTheSameSeedGivesBackTheBytes)
{
    juce::MemoryBlock original;
    for (int i = 0; i < 1001; ++i)
        original.append (&i, 1);
    auto copy = original;

    InterfacePackage::scramble (copy.getData(), copy.getSize());
    EXPECT_NE (copy, original);
    InterfacePackage::scramble (copy.getData(), copy.getSize());
    EXPECT_EQ (copy, original);
}

TEST (InterfacePackage, TheKeystreamIsTheXorshiftSequenceOfTheSeed)
{
    // Three steps of xorshift32 from seed 1: 270369, 67634689, 2647435461 (low bytes 0x21, 0x01, 0xc5).
    juce::uint8 bytes[3] = { 0, 0, 0 };
    InterfacePackage::scramble (bytes, 3, 1);
    EXPECT_EQ (bytes[0], 0x21);
    EXPECT_EQ (bytes[1], 0x01);
    EXPECT_EQ (bytes[2], 0xc5);
}

TEST (InterfacePackage, HeadersThatAreTooShortOrWronglyNamedAreNotPackages)
{
    // Eight bytes are the header alone, and at least one body byte is needed to pass the header
    // check; changing the fourth tag byte fails the same way.
    const auto eightBytes = juce::MemoryBlock ("QVUI\0\0\0\0", 8);
    const auto nineBytes = juce::MemoryBlock ("QVUI\5\0\0\0x", 9);
    auto wrongMagic = packageOf (page);
    static_cast<char*> (wrongMagic.getData())[3] = 'X';

    EXPECT_EQ (InterfacePackage::unpack (nullptr, 0).status, InterfacePackage::Status::notAPackage);
    EXPECT_EQ (statusOf (juce::MemoryBlock ("QVU", 3)), InterfacePackage::Status::notAPackage);
    EXPECT_EQ (statusOf (eightBytes), InterfacePackage::Status::notAPackage);
    EXPECT_EQ (statusOf (wrongMagic), InterfacePackage::Status::notAPackage);
    // Nine bytes pass the header check and then fail as a body.
    EXPECT_EQ (statusOf (nineBytes), InterfacePackage::Status::didNotUnpack);
}

TEST (InterfacePackage, AStoredLengthOneByteOffEitherWayDoesNotUnpack)
{
    const juce::MemoryBlock doc (page.toRawUTF8(), page.getNumBytesAsUTF8());
    const auto body = gzip (doc);
    const auto length = static_cast<juce::uint32> (doc.getSize());

    // The stored length must equal the unpacked size: one byte more and one byte fewer both fail.
    // page is not empty, so length - 1 cannot wrap.
    EXPECT_EQ (statusOf (makePackage (body, length)), InterfacePackage::Status::unpacked);
    EXPECT_EQ (statusOf (makePackage (body, length + 1)), InterfacePackage::Status::didNotUnpack);
    EXPECT_EQ (statusOf (makePackage (body, length - 1)), InterfacePackage::Status::didNotUnpack);
}

TEST (InterfacePackage, ADifferentKeystreamOrATruncatedBodyDoesNotUnpack)
{
    const juce::MemoryBlock doc (page.toRawUTF8(), page.getNumBytesAsUTF8());
    const auto body = gzip (doc);
    const auto length = static_cast<juce::uint32> (doc.getSize());
    auto truncated = makePackage (body, length);
    // Cutting 12 bytes removes at least the gzip trailer, which holds the CRC and the size in its
    // last 8 bytes, so the body cannot be finished.
    truncated.setSize (truncated.getSize() - 12);

    // A body scrambled with another seed unscrambles into bytes that are not a gzip stream.
    EXPECT_EQ (statusOf (makePackage (body, length, 0x12345678u)), InterfacePackage::Status::didNotUnpack);
    EXPECT_EQ (statusOf (truncated), InterfacePackage::Status::didNotUnpack);
}

TEST (InterfacePackage, AnEmptyDocumentWithAStoredLengthOfZeroServesAnEmptyPage)
{
    test::TempDataHome home;
    // A zero stored length is valid when the gzip body is empty, and serve still answers, with no
    // bytes.
    const auto package = makePackage (gzip ({}), 0);
    InterfacePackage served ([&] { return std::pair<const void*, size_t> { package.getData(), package.getSize() }; });

    const auto resource = served.serve ("/");
    ASSERT_TRUE (resource.has_value());
    EXPECT_EQ (resource->mimeType, "text/html");
    EXPECT_TRUE (resource->data.empty());
}

TEST (InterfacePackage, AFailedUnpackIsLoggedOnceAndEveryLaterRequestGetsNothing)
{
    struct Case
    {
        const char* what;
        juce::MemoryBlock package;
        const char* line;
    };
    const juce::MemoryBlock doc (page.toRawUTF8(), page.getNumBytesAsUTF8());
    const Case cases[] = {
        { "missing", {}, "ui: the embedded interface is missing or not a Quarvel package" },
        { "damaged", makePackage (gzip (doc), static_cast<juce::uint32> (doc.getSize() + 1)),
          "ui: the embedded interface did not unpack cleanly" },
    };

    for (const auto& c : cases)
    {
        // Each case gets its own data home, so the log counts start from zero.
        test::TempDataHome home;
        int sourceCalls = 0;
        InterfacePackage served ([&] {
            ++sourceCalls;
            // An empty block is passed as nullptr with size 0, the same input that unpack(nullptr,
            // 0) rejected above.
            return std::pair<const void*, size_t> { c.package.isEmpty() ? nullptr : c.package.getData(), c.package.getSize() };
        });

        for (int i = 0; i < 20; ++i)
            EXPECT_FALSE (served.serve ("/").has_value()) << c.what;

        // Twenty failing requests call the source once and log exactly one 'ui:' line, which is
        // marked as an error.
        EXPECT_EQ (sourceCalls, 1) << c.what;
        EXPECT_EQ (test::countLogLines (c.line), 1) << c.what;
        EXPECT_EQ (test::countLogLines ("ui: "), 1) << c.what;
        EXPECT_TRUE (test::readLog().contains ("error")) << c.what;
    }
}

TEST (InterfacePackage, ConcurrentFirstRequestsUnpackOnceAndAllGetTheDocument)
{
    const auto package = packageOf (page);
    std::atomic<int> sourceCalls { 0 };
    // The 20 ms sleep widens the window in which several first requests could start unpacking at
    // once; all four must still share the single call and the full page.
    InterfacePackage served ([&] {
        ++sourceCalls;
        juce::Thread::sleep (20);
        return std::pair<const void*, size_t> { package.getData(), package.getSize() };
    });

    std::atomic<int> good { 0 };
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back ([&] {
            if (auto r = served.serve ("/"); r.has_value() && text (*r) == page)
                ++good;
        });
    for (auto& t : threads)
        t.join();

    EXPECT_EQ (sourceCalls.load(), 1);
    EXPECT_EQ (good.load(), 4);
}

TEST (InterfacePackage, TheBuiltInPackageHoldsTheEditorPage)
{
    test::TempDataHome home;
    // embedded() serves the package built into the binary. The page must name the drop hook and
    // __juce__invoke, and it has no script src or link tag.
    const auto resource = InterfacePackage::embedded().serve ("/");
    ASSERT_TRUE (resource.has_value());
    const auto document = text (*resource);
    EXPECT_EQ (resource->mimeType, "text/html");
    EXPECT_TRUE (document.startsWithIgnoreCase ("<!doctype html>"));
    EXPECT_TRUE (document.contains ("__QUARVEL_ON_FILE_DROPPED__"));
    EXPECT_TRUE (document.contains ("__juce__invoke"));
    // Self-contained: no script, style sheet or image is fetched from anywhere.
    EXPECT_FALSE (document.contains ("<script src"));
    EXPECT_FALSE (document.contains ("<link"));
    EXPECT_EQ (test::readLog(), "");
}
