// Recalls an arbitrary file as calibration inputs in both layouts.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "pages/calibration/input_file.h"
#include "tests/support/fake_prompts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char path[] = "/tmp/kelvaro-fuzz-civ-XXXXXX";
    int fd = mkstemp(path);
    // Without a temporary file the input is skipped, not reported as a failure.
    if (fd < 0) return 0;
    if (size) (void)!write(fd, data, size);
    close(fd);
    // Link state, prompts and inputs are made anew for each layout, so the first recall cannot
    // influence the second.
    for (int twoChip = 0; twoChip < 2; ++twoChip) {
        kelvaro::LinkState link;
        link.AdapterOpen = 1;
        link.SingleChipPack = !twoChip;
        link.TwoChipPack = twoChip;
        link.CompanionPresent = twoChip;
        kelvaro::testing::FakePrompts prompts;
        prompts.openFiles.push_back(std::string(path));
        kelvaro::calibration::AppliedInputs inputs;
        kelvaro::calibration::RecallInputDefault(prompts, nullptr, link, inputs);
    }
    // Removed only after both passes, since they share the file.
    std::remove(path);
    return 0;
}
