#pragma once

namespace quarvel
{
/** One playable zone of a flattened preset: every generator already resolved, so the voice
    engine needs no further lookups. Built once at bank load; read-only afterwards. */
struct BankZone
{
    int sampleIndex = -1;
    int keyLow = 0, keyHigh = 127;
    int velocityLow = 0, velocityHigh = 127;
    int rootKey = -1; // overriding root key, -1: the sample's own pitch
    int fineTune = 0; // cents
    int coarseTune = 0; // semitones
    float attenuation = 0.0f; // decibels
    float pan = 0.0f; // -1 left … 1 right
    float attack = 0.001f, hold = 0.0f, decay = 0.0f; // seconds
    float sustain = 1.0f; // linear level
    float release = 0.1f; // seconds
    bool loop = false;
};
} // namespace quarvel
