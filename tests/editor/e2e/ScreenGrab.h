#pragma once

#include <cstdint>
#include <vector>

namespace quarvel::test
{
/** The virtual display's root window as 0xffRRGGBB pixels, row by row. False without a display. */
bool grabRootWindow (std::vector<std::uint32_t>& pixels, int& width, int& height);
} // namespace quarvel::test
