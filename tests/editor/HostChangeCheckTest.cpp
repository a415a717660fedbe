/*
 * Checks HostChangeCheck::update(bpm, playing), which says whether the editor has a host change to
 * report. The first call is always true; after that, a tempo move of 0.005 is ignored while one of
 * 0.02 counts, and each flip of the playing flag counts once.
 */
#include "editor/HostChangeCheck.h"

#include <gtest/gtest.h>

using namespace quarvel;

TEST (HostChangeCheck, TheFirstCheckAfterTheEditorOpensIsAlwaysAChange)
{
    HostChangeCheck check;
    EXPECT_TRUE (check.update (120.0, false));
    EXPECT_FALSE (check.update (120.0, false));
}

TEST (HostChangeCheck, TempoChangesBelowAHundredthOfABeatPerMinuteAreNotNews)
{
    HostChangeCheck check;
    ASSERT_TRUE (check.update (120.0, false));
    EXPECT_FALSE (check.update (120.005, false));
    EXPECT_TRUE (check.update (120.02, false));
    EXPECT_FALSE (check.update (120.02, false));
    EXPECT_TRUE (check.update (119.0, false));
}

TEST (HostChangeCheck, EachStartAndStopOfTheTransportIsOneChange)
{
    HostChangeCheck check;
    ASSERT_TRUE (check.update (120.0, false));
    EXPECT_TRUE (check.update (120.0, true));
    EXPECT_FALSE (check.update (120.0, true));
    EXPECT_TRUE (check.update (120.0, false));
    EXPECT_FALSE (check.update (120.0, false));
}
