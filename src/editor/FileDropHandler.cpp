#include "editor/FileDropHandler.h"
#include "services/Log.h"

namespace quarvel
{
std::optional<juce::MemoryBlock> FileDropHandler::readForDrop (const juce::File& file)
{
    const auto size = file.getSize();
    if (size > largestAttachment)
    {
        log ("warn", "drop: " + file.getFileName() + " is too large to attach");
        return juce::MemoryBlock();
    }

    juce::FileInputStream in (file);
    if (! file.existsAsFile() || ! in.openedOk())
        return std::nullopt;

    juce::MemoryBlock data;
    if (size > 0)
    {
        data.setSize (static_cast<size_t> (size));
        if (in.read (data.getData(), static_cast<int> (size)) != static_cast<int> (size))
            return std::nullopt;
    }
    return data;
}

juce::String FileDropHandler::buildScript (const juce::String& fileName, const juce::String& base64)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("name", fileName);
    object->setProperty ("base64", base64);
    const auto json = juce::JSON::toString (juce::var (object), true);
    const auto literal = juce::JSON::toString (juce::var (json), true);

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
    evaluate (buildScript (name, base64), [name] (WebBrowserComponent::EvaluationResult result)
    {
        if (result.getError() != nullptr)
            log ("warn", "drop: could not hand " + name + " to the UI");
        else
            log ("info", "drop: imported " + name);
    });
}
} // namespace quarvel
