#pragma once
// The Configure page without its window: the page's copies of DISCHARGESET and
// CHARGESET, the default pair, and the register sequences behind its buttons.
#include <cstdint>
#include <optional>
#include <string>

#include "core/prompts.h"
#include "link/services.h"
#include "pages/configure/protection_settings.h"

namespace kelvaro::configure {

// What the logic needs from the page's window.
class ConfigureView {
public:
    virtual ~ConfigureView() = default;
    // Index of the selected item, or nullopt while the list has no selection.
    virtual std::optional<int> Selection(ProtectionList list) const = 0;
    virtual void Select(ProtectionList list, int index) = 0;
    virtual bool Checked(ProtectionFlag flag) const = 0;
    virtual void SetChecked(ProtectionFlag flag, bool checked) = 0;
    // cell: index into kBitCells; color: 0xRRGGBB.
    virtual void SetCellColor(int cell, uint32_t color) = 0;
    // "Recall Default", "Save Default", "Write" and "Refresh".
    virtual void EnableButtons(bool enabled) = 0;
};

// Where "Save Default" keeps its pair from one run to the next (the window's
// settings file); without one the default lives as long as the page.
class DefaultStore {
public:
    virtual ~DefaultStore() = default;
    // The pair saved last; nullopt when none was, or, with `error` set, when
    // what is kept cannot be read.
    virtual std::optional<ProtectionBytes> Load(std::string& error) = 0;
    // False, with `error` set, when the pair could not be kept.
    virtual bool Save(const ProtectionBytes& bytes, std::string& error) = 0;
};

inline constexpr const char* kDischargeSetReadFailed = "Register DISCHARGESET_REG(05H) read failed!";
inline constexpr const char* kChargeSetReadFailed = "Register CHARGESET_REG(06H) read failed!";

class ConfigureLogic {
public:
    // store: where Save Default keeps the pair across runs; null: this run only.
    ConfigureLogic(Services& services, ConfigureView& view, Owner owner, DefaultStore* store = nullptr);

    // Page initialisation after the feature-set pages exist: refresh, and take
    // the pair saved in an earlier run as the defaults, else the chip's
    // values; or disable the buttons without a chip. The bus traffic is the
    // same either way.
    void StartUp();

    void RefreshSettings();
    void WriteSettings();
    void RecallDefault();
    void SaveDefault();

    // Keeps the pair as the program's shared registers, then writes it inside
    // the write-enable bracket, telling the user of a failure. Non-zero on success.
    int WriteProtectionRegisters(uint8_t dischargeSet, uint8_t chargeSet);
    void ShowRegisterBits(uint8_t dischargeSet, uint8_t chargeSet);
    void ShowSettings();

    uint8_t CurrentDischargeSet() const { return current_.DischargeSet; }
    uint8_t CurrentChargeSet() const { return current_.ChargeSet; }
    uint8_t DefaultDischargeSet() const { return default_.DischargeSet; }
    uint8_t DefaultChargeSet() const { return default_.ChargeSet; }

private:
    void Tell(const char* text) { services_.Prompt.Tell(owner_, text); }
    // The nine settings from the window; nullopt (after telling the user) when a list has no selection.
    std::optional<ProtectionSettings> SettingsFromView();

    Services& services_;
    ConfigureView& view_;
    Owner owner_;
    DefaultStore* store_;
    // Kept as they were when a read fails, so nothing undefined is ever written back.
    ProtectionBytes current_;
    ProtectionBytes default_;
};

// The messages when the saved default cannot be read at start-up, or kept
// by Save Default (the default then lasts for this run): `error` names the file.
std::string DefaultUnreadableText(const std::string& error);
std::string DefaultNotKeptText(const std::string& error);

// The message for Write while a list has no selection.
std::string PickSettingText(ProtectionList list);

}  // namespace kelvaro::configure
