// The web helper's frame decoder on arbitrary bytes, fed in pieces whose sizes come from the
// input itself. Every decoded message must encode back to the bytes it was read from.
#include "webview/PipeFrameDecoder.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    const size_t step = 1 + data[0] % 64;
    quarvel::PipeFrameDecoder decoder;
    std::string accepted;
    std::string reencoded;

    for (size_t offset = 1; offset < size; offset += step)
    {
        const size_t piece = std::min (step, size - offset);
        decoder.append (data + offset, piece);
        while (auto message = decoder.next())
            reencoded += quarvel::encodePipeMessage (*message);
    }

    // Whatever was decoded is exactly a prefix of the input.
    const std::string input (reinterpret_cast<const char*> (data + 1), size - 1);
    if (input.compare (0, reencoded.size(), reencoded) != 0)
        std::abort();
    return 0;
}
