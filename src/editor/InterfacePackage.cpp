/*
 * Unpacks the page's HTML from a resource embedded in the binary and serves it to the web view. A
 * package starts with the bytes QVUI and a little-endian length of the unpacked document, followed
 * by a body that scramble reverses and gzip then inflates. The embedded instance unpacks once, on
 * its first request, and then serves that document for every path, or nothing if unpacking failed.
 */
#include "editor/InterfacePackage.h"
#include "services/Log.h"

#include "QuarvelUiData.h"

#include <cstring>

namespace quarvel
{
// Each xorshift step, with shifts 13, 17 and 5, yields one keystream byte that is XORed into the
// data. Running the function twice with the same seed restores the input.
void InterfacePackage::scramble (void* data, size_t size, juce::uint32 seed) noexcept
{
    auto* bytes = static_cast<juce::uint8*> (data);
    auto state = seed;

    for (size_t i = 0; i < size; ++i)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] ^= static_cast<juce::uint8> (state & 0xffu);
    }
}

InterfacePackage::Unpacked InterfacePackage::unpack (const void* data, size_t size)
{
    Unpacked out;

    if (data == nullptr || size <= headerSize || std::memcmp (data, "QVUI", 4) != 0)
    {
        out.status = Status::notAPackage;
        return out;
    }

    const auto* bytes = static_cast<const juce::uint8*> (data);
    const auto inflatedLength = static_cast<size_t> (juce::ByteOrder::littleEndianInt (bytes + 4));

    juce::MemoryBlock body (bytes + headerSize, size - headerSize);
    scramble (body.getData(), body.getSize());

    juce::MemoryOutputStream produced;
    {
        juce::MemoryInputStream compressed (body, false);
        juce::GZIPDecompressorInputStream inflater (&compressed, false,
                                                    juce::GZIPDecompressorInputStream::gzipFormat);
        char chunk[8192];

        // Once more bytes came out than the header promises the package cannot match it, so a
        // damaged body never inflates without bound.
        while (produced.getDataSize() <= inflatedLength)
        {
            const auto got = inflater.read (chunk, static_cast<int> (sizeof (chunk)));
            if (got <= 0)
                break;
            produced.write (chunk, static_cast<size_t> (got));
        }
    }

    // With 1000 bytes promised, a body that keeps inflating stops after its first 8192-byte chunk,
    // and 8192 differs from 1000. A stream that ends short also fails here.
    if (produced.getDataSize() != inflatedLength)
    {
        out.status = Status::didNotUnpack;
        return out;
    }

    out.status = Status::unpacked;
    out.document = produced.getMemoryBlock();
    return out;
}

InterfacePackage::InterfacePackage (Source packageSource)
    : source (std::move (packageSource))
{
}

void InterfacePackage::unpackOnce()
{
    // A missing source counts as an empty package and ends as notAPackage.
    const auto [data, size] = source != nullptr ? source() : std::pair<const void*, size_t> { nullptr, 0 };
    auto result = unpack (data, size);

    switch (result.status)
    {
        case Status::unpacked:
            document = std::move (result.document);
            usable = true;
            break;
        case Status::notAPackage:
            log ("error", "ui: the embedded interface is missing or not a Quarvel package");
            break;
        case Status::didNotUnpack:
            log ("error", "ui: the embedded interface did not unpack cleanly");
            break;
    }
}

std::optional<WebBrowserComponent::Resource> InterfacePackage::serve (const juce::String&)
{
    // call_once makes concurrent first requests unpack a single time. A failure is logged once,
    // and usable stays false for the rest of the instance's life.
    std::call_once (unpackFlag, [this] { unpackOnce(); });

    if (! usable)
        return std::nullopt;

    WebBrowserComponent::Resource resource;
    const auto* begin = static_cast<const std::byte*> (document.getData());
    // Each request gets its own copy of the document, and the requested path is ignored.
    resource.data.assign (begin, begin + document.getSize());
    resource.mimeType = "text/html";
    return resource;
}

InterfacePackage& InterfacePackage::embedded()
{
    static InterfacePackage package ([] {
        int size = 0;
        const auto* data = QuarvelUiData::getNamedResource ("index_bin", size);
        // A missing resource or a non-positive size gives size 0, which unpack rejects.
        return std::pair<const void*, size_t> { data, data != nullptr && size > 0 ? static_cast<size_t> (size) : 0 };
    });
    return package;
}
} // namespace quarvel
