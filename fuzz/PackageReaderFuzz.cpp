// The interface package reader on arbitrary bytes. The first byte picks the form: odd reads the
// rest as a whole package; even reads it as header length + plain gzip body, scrambled here so
// that the inflater sees the fuzzer's own bytes.
#include "editor/InterfacePackage.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    if ((data[0] & 1) != 0)
    {
        (void) quarvel::InterfacePackage::unpack (data + 1, size - 1);
        return 0;
    }

    std::vector<uint8_t> package { 'Q', 'V', 'U', 'I' };
    const size_t lengthBytes = std::min<size_t> (4, size - 1);
    uint8_t length[4] = { 0, 0, 0, 0 };
    std::memcpy (length, data + 1, lengthBytes);
    package.insert (package.end(), length, length + 4);
    package.insert (package.end(), data + 1 + lengthBytes, data + size);
    quarvel::InterfacePackage::scramble (package.data() + 8, package.size() - 8);

    const auto result = quarvel::InterfacePackage::unpack (package.data(), package.size());
    if (result.status == quarvel::InterfacePackage::Status::unpacked)
        if (result.document.getSize() != (size_t) (length[0] | length[1] << 8 | length[2] << 16 | (uint32_t) length[3] << 24))
            __builtin_trap();
    return 0;
}
