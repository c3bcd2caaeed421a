// Patches arbitrary bytes as a firmware image, from memory. What is patched
// carries the two parameter records, is an image itself and patches to the
// same bytes again; what is refused names a line that exists (or the one
// after the last) and leaves no output.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "image_patch/image_patch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kelvaro::image_patch;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    kelvaro::ProgramState state;
    if (size > 0) state.SharedChargeSet = data[size - 1];
    std::string output;
    ImageFault fault;
    switch (PatchImage(state, input, output, &fault)) {
        case PatchResult::Done: {
            const auto records = BuildParameterRecords(state);
            if (output.find("\r\n" + records[0] + "\r\n" + records[1] + "\r\n") == std::string::npos) std::abort();
            std::string again;
            if (PatchImage(state, output, again) != PatchResult::Done || again != output) std::abort();
            break;
        }
        case PatchResult::NotAnImage: {
            const auto lines = std::count(input.begin(), input.end(), '\n');
            if (fault.Reason.empty() || fault.Reason.find('\n') != std::string::npos || fault.Line < 1 ||
                fault.Line > lines + 2 || !output.empty())
                std::abort();
            break;
        }
        default:
            std::abort();  // nothing to open or create in memory
    }
    return 0;
}
