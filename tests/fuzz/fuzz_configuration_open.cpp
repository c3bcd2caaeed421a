// The configuration reader's file half: an arbitrary file loads exactly as
// its text parses, or is refused with a reason; nothing is left open.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/configuration.h"
#include "tests/fuzz/file_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kelvaro::config;
    const std::string& path = kelvaro::fuzzing::WriteInputFile("config", data, size);
    const LoadResult fromFile = LoadConfigurationFile(path);
    const LoadResult fromText = ParseConfiguration(std::string_view(reinterpret_cast<const char*>(data), size));
    if (fromFile.Ok != fromText.Ok) std::abort();
    if (!fromFile.Ok && fromFile.Error.empty()) std::abort();
    if (fromFile.Ok && (fromFile.Config.Values != fromText.Config.Values)) std::abort();
    return 0;
}
