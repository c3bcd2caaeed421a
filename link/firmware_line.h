#pragma once
// The firmware line's text, as the status panel, the configuration file and
// kelvaro-cli show it.
#include <cstdint>
#include <string>

namespace kelvaro {

// "QV5532 Version %2d.%2d", "QV7725 Version %2d.%2d" or
// "QV7731 Firmware v.%2d.%02d" from the two bytes of the controller's 20H.
std::string FormatFirmwareLine(uint8_t first, uint8_t second);

}  // namespace kelvaro
