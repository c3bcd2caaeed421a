#pragma once
// Opening a file that the user named for reading, the same way for every
// reader: only a regular file is read (a FIFO's open would wait for a writer,
// a device such as /dev/zero never ends), and never more than the reader can
// take. The problem comes back in words that follow the file's name.
#include <cstdint>
#include <string>

namespace kelvaro {

// What was wrong with an input file.
enum class InputProblem {
    None,
    Missing,     // "does not exist"
    Directory,   // "is a directory"
    NotRegular,  // "is not a regular file" (a FIFO, a device, a socket)
    TooLarge,    // "is larger than 16 MiB"
    Unreadable,  // "cannot be read: Permission denied"
};

struct InputFileError {
    InputProblem Problem = InputProblem::None;
    std::string Text;  // empty when there is no problem
    explicit operator bool() const { return Problem != InputProblem::None; }
};

// A size as a person reads it in a limit: "16 MiB", "64 KiB", or "N bytes".
std::string SizeText(std::uintmax_t bytes);

// A read-only descriptor (close-on-exec, blocking reads) for a regular file
// of at most `maxBytes`; -1 with `error` set otherwise.
int OpenInputFile(const std::string& path, std::uintmax_t maxBytes, InputFileError& error);

// The whole of such a file. A file that grows past `maxBytes` while it is
// read is too large as well: nothing beyond the limit is kept.
bool ReadInputFile(const std::string& path, std::uintmax_t maxBytes, std::string& text, InputFileError& error);

// Skips a UTF-8 byte-order mark at the start of `text`, which some editors write.
void SkipByteOrderMark(std::string& text);

}  // namespace kelvaro
