// The numbers users type: Pack page fields, calibration inputs and the
// register access panel's hexadecimal contents.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/register_access.h"
#include "pages/calibration/applied_input.h"
#include "pages/pack/field_number.h"
#include "pages/pack/parameter_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    kelvaro::ScannedFloat real = kelvaro::ScanFloat(text);
    if (real.kind == kelvaro::Scanned::Number) {
        // Only finite values are numbers.
        if (!(real.value == real.value)) std::abort();
        (void)kelvaro::FormatFixed(real.value, 4, 2);
    }
    // Counts come only from values inside a parameter's range, as on the page:
    // the text goes the page's way for every parameter.
    for (const kelvaro::pack::ParameterDescriptor& p : kelvaro::pack::ParameterTable()) {
        const kelvaro::pack::TakenCount taken = kelvaro::pack::TakeFieldText(p, text);
        if (taken.outcome == kelvaro::pack::Outcome::Accepted)
            (void)kelvaro::pack::FormatCount(p, static_cast<int32_t>(taken.count));
    }
    (void)kelvaro::ScanInt(text);
    if (auto v = kelvaro::calibration::ParseAppliedInput(text)) (void)kelvaro::calibration::FormatVolts(*v);
    if (auto h = kelvaro::ParseHexValue(text)) (void)kelvaro::FormatRegisterValue(*h);
    return 0;
}
