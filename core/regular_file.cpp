/*
 * Passes the largest uintmax_t to OpenInputFile and drops its error detail, leaving callers only
 * the descriptor.
 */
#include "core/regular_file.h"

#include <cstdint>

#include "core/input_file.h"

namespace kelvaro {

int OpenRegularFileForReading(const std::string& path) {
    InputFileError ignored;
    return OpenInputFile(path, UINTMAX_MAX, ignored);
}

}  // namespace kelvaro
