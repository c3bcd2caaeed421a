#pragma once
// Reads the settings a configuration holds from the board: the whole reading
// for a file or a comparison, or only the settings an Apply wrote, to read
// them back. Internal to kelvaro_config.
#include <string>
#include <vector>

#include "config/configuration.h"
#include "link/services.h"

namespace kelvaro::config::detail {

class BoardReader {
public:
    // `wanted`: only the settings marked (by Settings() index), without the
    // identity, the notes or NotRead; nullptr: everything.
    BoardReader(Services& s, Configuration& c, const std::vector<bool>* wanted, std::vector<std::string>* notes)
        : s_(s), c_(c), wanted_(wanted), notes_(notes) {}

    void ReadAll();

private:
    bool Wanted(std::size_t i) const { return !wanted_ || (*wanted_)[i]; }
    bool WantedAny(SettingKind kind) const;
    bool WantedChip(int chip) const;
    void Note(const std::string& text) {
        if (notes_) notes_->push_back(text);
    }
    void Put(SettingKind kind, int index, int32_t value);
    // A setting the board should have given: the reading is incomplete.
    void Missing(std::size_t i);
    template <typename Pred>
    void MissingAll(Pred pred) {
        const auto& settings = Settings();
        for (std::size_t i = 0; i < settings.size(); ++i)
            if (pred(settings[i])) Missing(i);
    }

    void ReadPartitions();
    void ReadProtections();
    void ReadFeatures(int chipIndex);

    Services& s_;
    Configuration& c_;
    const std::vector<bool>* wanted_;
    std::vector<std::string>* notes_;
};

}  // namespace kelvaro::config::detail
