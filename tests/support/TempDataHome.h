#pragma once

#include <juce_core/juce_core.h>

namespace quarvel::test
{
/** Points XDG_DATA_HOME at a fresh temporary folder for its lifetime and removes it after. */
class TempDataHome
{
public:
    TempDataHome();
    ~TempDataHome();

    juce::File getFolder() const { return folder; }

    /** The application-data folder under this data home (Quarvel/). */
    juce::File appData() const { return folder.getChildFile ("Quarvel"); }

private:
    juce::File folder;
    juce::String previous;
    bool hadPrevious = false;
};

/** Reads quarvel.log of the current data home, or empty text. */
juce::String readLog();
} // namespace quarvel::test
