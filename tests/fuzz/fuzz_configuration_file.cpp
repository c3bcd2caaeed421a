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
    const Configuration& a = again.Config;
    const Configuration& b = r.Config;
    if (!again.Ok || a.Values != b.Values || a.Firmware != b.Firmware || a.Arrangement != b.Arrangement ||
        a.Pack != b.Pack || a.Companion != b.Companion || a.Program != b.Program || a.Saved != b.Saved ||
        a.NotRead != b.NotRead)
        std::abort();
    CompareIdentity(Configuration{}, r.Config);
    kelvaro::image_patch::BuildParameterRecords(WithConfiguration(kelvaro::ProgramState{}, r.Config));
    CompareConfigurations(Configuration{}, r.Config);
    return 0;
}
