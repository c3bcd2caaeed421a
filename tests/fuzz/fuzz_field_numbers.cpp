// The numbers users type: Pack page fields, calibration inputs and the
// register access panel's hexadecimal contents.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/register_access.h"
#include "pages/calibration/applied_input.h"
#include "pages/pack/field_number.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    kelvaro::ScannedFloat real = kelvaro::ScanFloat(text);
    if (real.kind == kelvaro::Scanned::Number) {
        for (double factor : {1.0, 10.0, 100.0}) {
            // Only finite values that fit become counts.
            if (!(real.value == real.value)) std::abort();
            (void)kelvaro::pack::ToCount(real.value, factor);
        }
        (void)kelvaro::FormatFixed(real.value, 4, 2);
    }
    (void)kelvaro::ScanInt(text);
    if (auto v = kelvaro::calibration::ParseAppliedInput(text)) (void)kelvaro::calibration::FormatVolts(*v);
    if (auto h = kelvaro::ParseHexValue(text)) (void)kelvaro::FormatRegisterValue(*h);
    return 0;
}
