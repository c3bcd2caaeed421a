// The virtual pack profile's file half: an arbitrary file is read as its
// text parses, or refused with a one-line reason.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "qvio32/sim/sim_profile.h"
#include "tests/fuzz/file_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qvio32::sim;
    const std::string& path = kelvaro::fuzzing::WriteInputFile("profile", data, size);
    CurrentProfile fromFile, fromText;
    std::string fileError, textError;
    const bool fileOk = ParseProfileFile(path, fromFile, fileError);
    const bool textOk =
        ParseProfileText(std::string_view(reinterpret_cast<const char*>(data), size), path, fromText, textError);
    if (fileOk != textOk || fileError != textError) std::abort();
    if (!fileOk && (fileError.empty() || fileError.find('\n') != std::string::npos)) std::abort();
    return 0;
}
