#pragma once

#include <atomic>

namespace quarvel
{
/** The host's transport as last seen by the audio thread, which alone writes it at the end of
    every block. The message thread reads the fields without a lock; a reader may combine
    fields from two neighbouring blocks. */
struct HostInfo
{
    std::atomic<double> bpm { 120.0 };
    std::atomic<int> timeSigNumerator { 4 };
    std::atomic<int> timeSigDenominator { 4 };
    std::atomic<bool> playing { false };
    std::atomic<bool> valid { false }; // set once a host position arrived; never cleared
};
} // namespace quarvel
