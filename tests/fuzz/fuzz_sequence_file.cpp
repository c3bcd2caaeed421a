// Reads arbitrary text as a `run` sequence file. It loads or says why in one
// line; a loaded sequence has steps, each with a command line or a pause or
// prompt of its own.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cli/sequence.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const kelvaro::cli::LoadedSequence loaded = kelvaro::cli::ParseSequence(text, "/nonexistent/kelvaro-fuzz");
    if (loaded.Value.has_value() == !loaded.Error.empty()) std::abort();
    if (!loaded.Value) return 0;
    if (loaded.Value->Steps.empty()) std::abort();
    for (const kelvaro::cli::SequenceStep& step : loaded.Value->Steps) {
        if (step.Kind.empty() || step.Name.empty()) std::abort();
        if (step.Kind == "pause" && !(std::isfinite(step.Seconds) && step.Seconds >= 0)) std::abort();
        if (step.Kind != "pause" && step.Kind != "prompt" && step.Args.empty()) std::abort();
    }
    return 0;
}
