/*
 * Reads a dropped file from disk and hands its bytes, base64-encoded together with its name, to a
 * hook in the page through a script. The outcome of each step is logged.
 */
#include "editor/FileDropHandler.h"
#include "platform/AtomicFile.h"
#include "services/JsonText.h"
#include "services/Log.h"

namespace quarvel
{
std::optional<juce::MemoryBlock> FileDropHandler::readForDrop (const juce::File& file)
{
    const auto tooLarge = [&file] {
        log ("warn", "drop: " + oneLine (file.getFileName()) + " is too large to attach");
        return juce::MemoryBlock();
    };

    // The size is checked before reading, so an oversized file is never opened. It still yields an
    // empty block, and the page then receives empty base64.
    if (file.getSize() > largestAttachment)
        return tooLarge();

    // Only a regular file is read: a named pipe with a file's name would hold the message thread.
    auto read = readRegularFile (file, largestAttachment);
    switch (read.outcome)
    {
        case RegularFileRead::Outcome::read:
            return std::move (read.data);
        case RegularFileRead::Outcome::tooLarge:
            return tooLarge(); // it grew since it was measured
        case RegularFileRead::Outcome::notRegular:
        case RegularFileRead::Outcome::failed:
            // A file that is not regular, or that fails to read, produces nothing, and handle then
            // returns without calling the page.
            break;
    }
    return std::nullopt;
}

juce::String FileDropHandler::buildScript (const juce::String& fileName, const juce::String& base64)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("name", fileName);
    object->setProperty ("base64", base64);
    const auto json = writeJson (juce::var (object));
    // The JSON text is serialised again as a JSON string, so the page's hook receives a string
    // that it must parse.
    const auto literal = writeJson (juce::var (json));

    // The script returns true when the page defines the hook and false otherwise.
    return "(function(){ if (window.__QUARVEL_ON_FILE_DROPPED__) {  window.__QUARVEL_ON_FILE_DROPPED__("
           + literal + ");  return true; } return false; })()";
}

void FileDropHandler::handle (const juce::File& file, const Evaluate& evaluate)
{
    const auto data = readForDrop (file);
    if (! data.has_value())
        return;

    const auto base64 = juce::Base64::toBase64 (data->getData(), data->getSize());
    if (evaluate == nullptr)
        return;

    const auto name = file.getFileName();
    evaluate (buildScript (name, base64), [name = oneLine (name)] (WebBrowserComponent::EvaluationResult result) {
        if (result.getError() != nullptr)
            log ("warn", "drop: could not hand " + name + " to the UI");
        else
            log ("info", "drop: imported " + name);
    });
}
} // namespace quarvel
