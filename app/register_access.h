#pragma once
// The register access panel's logic: read or write one byte of a chip
// register by hand. Standard C++; the Qt window implements the view.
#include <cstdint>
#include <optional>
#include <string>

#include "core/prompts.h"
#include "core/translatable.h"
#include "link/link.h"

namespace kelvaro {

// The panel's lists, in display order.
inline constexpr const char* kRegisterAccessDevices[] = {"7731"};
inline constexpr const char* kRegisterAccessAddresses[] = {"00H", "01H", "02H", "03H", "04H", "05H",
                                                           "06H", "07H", "08H", "09H", "0AH"};

inline constexpr const char* kPickDeviceText = KELVARO_TR_NOOP("kelvaro", "Please pick a device");
inline constexpr const char* kPickAddressText = KELVARO_TR_NOOP("kelvaro", "Please pick an address");
inline constexpr const char* kRegisterReadFailedText = KELVARO_TR_NOOP("kelvaro", "Register value read failed!");
inline constexpr const char* kRegisterWriteFailedText = KELVARO_TR_NOOP("kelvaro", "Register value write failed!");
inline constexpr const char* kNotHexText =
    KELVARO_TR_NOOP("kelvaro", "Contents must start with a hexadecimal number; nothing was written.");

// "%02xH": lower-case hexadecimal, at least two digits, then H.
std::string FormatRegisterValue(uint32_t value);

// One hexadecimal number from the start of the text: leading blanks skipped,
// optional 0x/0X, either case, stops at the first non-digit. Values beyond 32
// bits saturate at 0xFFFFFFFF. Empty when the text does not start with a digit,
// or starts with 0x/0X that no digit follows.
std::optional<uint32_t> ParseHexValue(const std::string& text);

class RegisterAccessView {
public:
    virtual ~RegisterAccessView() = default;
    // Positions of the selected items, -1 for none.
    virtual int DeviceSelection() const = 0;
    virtual int AddressSelection() const = 0;
    virtual std::string ContentsText() const = 0;
    virtual void SetContentsText(const std::string& text) = 0;
    virtual void SelectFirstItems() = 0;
    virtual void EnableButtons(bool enable) = 0;
};

class RegisterAccess {
public:
    RegisterAccess(Link& board, Prompts& prompts, RegisterAccessView& view, Owner owner)
        : board_(board), prompts_(prompts), view_(view), owner_(owner) {}

    // Start-up: select the first items; without a chip both buttons stay disabled.
    void Init();
    void Read();
    void Write();

private:
    bool Selected(DeviceIndex& device, uint16_t& reg);

    Link& board_;
    Prompts& prompts_;
    RegisterAccessView& view_;
    Owner owner_;
};

}  // namespace kelvaro
