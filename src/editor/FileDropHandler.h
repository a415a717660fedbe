#pragma once

#include "webview/WebBrowserComponent.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

namespace quarvel
{
/** Hands a file dropped on the editor to the page: reads it (up to 25 MiB), and calls the page's
    __QUARVEL_ON_FILE_DROPPED__ with the JSON text of {"name", "base64"}. Message thread. */
class FileDropHandler
{
public:
    /** Files larger than this are handed over without their data. */
    static constexpr juce::int64 largestAttachment = 26214400;

    /** Runs a script in the page; empty when the editor has no web view. */
    using Evaluate = std::function<void (const juce::String& script, WebBrowserComponent::EvaluationCallback)>;

    /** The bytes to hand over: the file's data, empty data for a file that is too large (logged),
        or nothing when the file cannot be read whole. */
    static std::optional<juce::MemoryBlock> readForDrop (const juce::File& file);

    /** The script that calls the page's hook with the file, serialised twice so that any file
        name arrives intact as one JavaScript string. */
    static juce::String buildScript (const juce::String& fileName, const juce::String& base64);

    static void handle (const juce::File& file, const Evaluate& evaluate);
};
} // namespace quarvel
