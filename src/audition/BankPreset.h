#pragma once

#include "audition/BankZone.h"

#include <vector>

namespace quarvel
{
/** A preset of the bank with its zones flattened; bank 128 holds the drum kits. */
struct BankPreset
{
    int bank = 0;
    int program = 0;
    std::vector<BankZone> zones;
};
} // namespace quarvel
