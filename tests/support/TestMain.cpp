#include "support/TempDataHome.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// One main for every suite: JUCE's message system is started once, and every test process
// writes its files under a temporary XDG_DATA_HOME, never into the user's own folders.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    quarvel::test::TempDataHome dataHome;
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
