// Reading the fields of ZIP records: the tagged fields of an entry's extra
// data; the numbers themselves through LittleEndian.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "LittleEndian.h"

// The data of the first field tagged id in an entry's extra data. False when
// there is none, or when a field before it claims more bytes than are left.
inline bool FindExtraField(const std::string& extra, unsigned id, const unsigned char** data, size_t* size)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(extra.data());
    size_t at = 0;
    while (at + 4 <= extra.size()) {
        unsigned fieldId = LoadLe16(bytes + at);
        size_t fieldSize = LoadLe16(bytes + at + 2);
        at += 4;
        if (fieldSize > extra.size() - at)
            return false;
        if (fieldId == id) {
            *data = bytes + at;
            *size = fieldSize;
            return true;
        }
        at += fieldSize;
    }
    return false;
}
