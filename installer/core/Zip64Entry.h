// Archive entries whose sizes or place in the archive need 64 bits. The ZIP
// format then writes 0xFFFFFFFF into the 32-bit fields of the entry's central
// directory record and the true values into the zip64 extended-information
// field of its extra data. minizip (1.1) reads that field only where `long`
// is 32 bits wide: on 64-bit Linux it compares the 32-bit fields with
// (unsigned long)-1, never finds the marker, reports 4294967295 as the size
// and stops reading there. Such entries are recognised here from their own
// central directory record, and their data are read here, bounded by the true
// sizes; minizip still walks the archive and reads every other entry.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <minizip/unzip.h>
#include <zlib.h>

// The true values of an entry, from its central directory record.
struct Zip64Entry {
    uint64_t uncompressedSize = 0;
    uint64_t compressedSize = 0;
    uint64_t localHeaderOffset = 0;
    uint32_t crc = 0;
    uint16_t method = 0;
    uint16_t flag = 0;
};

// The true values from a central directory record's 32-bit fields and the
// entry's extra data: each value whose field is the marker is taken from the
// zip64 field, in the format's order (uncompressed size, compressed size,
// local header offset, disk; each present only when its field is the marker).
// Sets *usesZip64 when any of the three values is marked. False when a marked
// value is missing from the extra data.
bool ApplyZip64Field(const std::string& extra, uint32_t uncompressed32, uint32_t compressed32,
                     uint32_t offset32, uint16_t disk16, Zip64Entry* entry, bool* usesZip64);

// Reads the entries that need their zip64 values: looks them up, then copies
// or inflates their data, one entry at a time.
class Zip64EntryReader
{
public:
    enum class Kind {
        Ordinary,  // minizip reads it as it is
        Zip64,     // *entry holds the true values; read it with Open and Read
        Broken,    // marked, but the true values are missing
    };

    explicit Zip64EntryReader(std::string archivePath);
    ~Zip64EntryReader();
    Zip64EntryReader(const Zip64EntryReader&) = delete;
    Zip64EntryReader& operator=(const Zip64EntryReader&) = delete;

    // Classifies archive's current entry (rawName and extra as minizip gives
    // them). Entries without a zip64 field are ordinary without any reading;
    // the others are looked up in the archive's central directory. An entry
    // whose record cannot be matched (an archive with data before it) is left
    // to minizip.
    Kind Inspect(unzFile archive, const std::string& rawName, const std::string& extra, Zip64Entry* entry);

    // Prepares reading entry's data. False when they cannot be reached, are
    // encrypted or use another method than stored or deflated.
    bool Open(const Zip64Entry& entry);
    // Up to size bytes of the entry's uncompressed data: the number of bytes,
    // 0 at the end of the data, below 0 when the data are broken or cut short.
    int Read(char* buffer, unsigned size);
    // Ends the entry. True when its data were read to their end and match the
    // CRC-32 of its record.
    bool Close();

private:
    bool OpenFile();
    bool ReadAt(uint64_t position, unsigned char* data, size_t size);
    int ReadStored(char* buffer, unsigned size);
    int ReadDeflated(char* buffer, unsigned size);

    std::string m_archivePath;
    FILE* m_file = nullptr;
    std::unique_ptr<unsigned char[]> m_input;
    z_stream m_stream{};
    bool m_inflating = false;
    bool m_ended = false;
    bool m_broken = false;
    uint64_t m_compressedLeft = 0;
    uint32_t m_expectedCrc = 0;
    uLong m_crc = 0;
    uint16_t m_method = 0;
};
