// Loads arbitrary bytes as a configuration file. A file that loads must save
// and load again to the same settings, and must patch and compare safely.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/configuration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kelvaro::config;
    const LoadResult r = ParseConfiguration(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!r.Ok) {
        if (r.Error.empty()) std::abort();  // a refusal always says why
        return 0;
    }
    const LoadResult again = ParseConfiguration(SerializeConfiguration(r.Config));
    if (!again.Ok || again.Config.Values != r.Config.Values || again.Config.Firmware != r.Config.Firmware ||
        again.Config.Arrangement != r.Config.Arrangement)
        std::abort();
    kelvaro::image_patch::BuildParameterRecords(WithConfiguration(kelvaro::ProgramState{}, r.Config));
    CompareConfigurations(Configuration{}, r.Config);
    return 0;
}
