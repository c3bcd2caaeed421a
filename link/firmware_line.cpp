/*
 * Turns the two bytes of a firmware version into one display line, worded by the family bits of
 * the first byte.
 */
#include "link/firmware_line.h"

#include <cstdio>

#include "link/registers.h"

namespace kelvaro {

std::string FormatFirmwareLine(uint8_t first, uint8_t second) {
    const int major = first & ctrl::FirmwareVersion_MajorMask;
    const int minor = second;
    char text[48];
    // Bit 7 wins over bit 6: C1H, 05H gives "QV5532 Version  1. 5".
    if (first & ctrl::FirmwareVersion_QV5532)
        std::snprintf(text, sizeof text, "QV5532 Version %2d.%2d", major, minor);
    else if (first & ctrl::FirmwareVersion_QV7725)
        std::snprintf(text, sizeof text, "QV7725 Version %2d.%2d", major, minor);
    else
        std::snprintf(text, sizeof text, "QV7731 Firmware v.%2d.%02d", major, minor);
    return text;
}

}  // namespace kelvaro
