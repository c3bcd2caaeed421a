#pragma once
// Opening a file the user picked for reading, without the ways that can hang
// the window: a FIFO's open waits for a writer, and a device such as /dev/zero
// never ends. Only a regular file is opened.
#include <string>

namespace kelvaro {

// A read-only descriptor (close-on-exec, blocking reads) for a regular file;
// -1 for anything else or when it cannot be opened.
int OpenRegularFileForReading(const std::string& path);

}  // namespace kelvaro
