#pragma once
// Replacing a file's whole content without ever leaving it half written.
#include <string>
#include <string_view>

namespace kelvaro::calibration {

// Writes `contents` to a new file beside `path` and renames it over `path`
// only once every byte is on disk. On failure the old file (if any) is
// untouched, the temporary file is removed and false is returned. An existing
// target keeps its permission bits; a symbolic link keeps pointing where it did.
bool ReplaceFileContents(const std::string& path, std::string_view contents);

}  // namespace kelvaro::calibration
