// Writing one buffer to a raw image file.
#ifndef ZORV_CAPTURE_RAW_FILE_H
#define ZORV_CAPTURE_RAW_FILE_H

#include <cstdint>

namespace zorv::capture {

enum class Written {
    Whole,       // every byte is in the file
    NotCreated,  // no file could be created
    Short,       // the file holds fewer bytes than asked
};

// Creates (or empties) the file at `path` and writes `size` bytes of `data`
// in one write; the file is closed on return. A short file that is a regular
// file is removed again when `removeShort` is set.
Written writeRawFile(const char* path, const void* data, std::uint32_t size, bool removeShort);

// Writes width x height bytes of `buffer` to `path`: 1 when all are in the
// file, else 0 (a short regular file is removed).
int saveRawFile(const char* path, const unsigned char* buffer, unsigned int width, unsigned int height);

}  // namespace zorv::capture

#endif
