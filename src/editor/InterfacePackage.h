#pragma once

#include "webview/WebBrowserComponent.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <mutex>
#include <optional>

namespace quarvel
{
/** The embedded editor page: a package of "QVUI", the inflated length (uint32 little-endian)
    and a gzip body scrambled with a xorshift keystream. The first resource request unpacks it
    once; every request after that, whatever its path, gets a copy of the whole document as
    "text/html". Any thread; the one-time unpack is guarded, the document is immutable after. */
class InterfacePackage
{
public:
    /** Shared with webui/scripts/pack.mjs, which scrambles the package at build time. */
    static constexpr juce::uint32 keystreamSeed = 0x5157a3c1u;
    static constexpr size_t headerSize = 8;

    enum class Status
    {
        unpacked,
        notAPackage,
        didNotUnpack
    };

    struct Unpacked
    {
        Status status = Status::notAPackage;
        juce::MemoryBlock document;
    };

    /** XORs each byte with the low byte of the xorshift state, advanced once per byte.
        Its own inverse. */
    static void scramble (void* data, size_t size, juce::uint32 seed = keystreamSeed) noexcept;

    /** Checks, descrambles and inflates a package. Logs nothing. */
    static Unpacked unpack (const void* data, size_t size);

    /** Where the package bytes come from: a pointer and size, or null. */
    using Source = std::function<std::pair<const void*, size_t>()>;

    explicit InterfacePackage (Source packageSource);

    /** The resource provider: the whole document as "text/html" for every path, or nothing
        when the package could not be unpacked (logged once, on the first request). */
    std::optional<WebBrowserComponent::Resource> serve (const juce::String& path);

    /** The process-wide package built into the plug-in (QuarvelUiData::index_bin). */
    static InterfacePackage& embedded();

private:
    void unpackOnce();

    Source source;
    std::once_flag unpackFlag;
    juce::MemoryBlock document;
    bool usable = false;

    JUCE_DECLARE_NON_COPYABLE (InterfacePackage)
};
} // namespace quarvel
