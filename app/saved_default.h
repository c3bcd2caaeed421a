#pragma once
// The Configure page's "Save Default" pair kept from one run to the next, in
// the window's settings file ($XDG_CONFIG_HOME/kelvaro/kelvaro.conf, else
// ~/.config/kelvaro/kelvaro.conf). A simulated board keeps its own pair, so
// trying things out on it does not change what Recall Default writes to a
// real board. Used on the board thread; each call opens the file anew.
#include <optional>
#include <string>

#include "pages/configure/configure_logic.h"

namespace kelvaro {

class SettingsDefaultStore : public configure::DefaultStore {
public:
    explicit SettingsDefaultStore(bool simulatedBoard);

    std::optional<configure::ProtectionBytes> Load(std::string& error) override;
    bool Save(const configure::ProtectionBytes& bytes, std::string& error) override;

    // The settings file; empty when there is no home to put it in.
    static std::string SettingsFile();

private:
    std::string group_;
};

}  // namespace kelvaro
