#pragma once
// CFeatureSetPage: one chip's FEATURESET as eight check boxes with "Reset
// Default", "Refresh" and "Write". The main chip's page carries the caution
// note; the companion's page is a smaller layout that is never shown.
#include <QWidget>
#include <array>

#include "core/board_owned.h"
#include "core/board_work.h"
#include "link/services.h"
#include "pages/configure/feature_set_logic.h"

class QCheckBox;
class QLabel;
class QPushButton;

class CFeatureSetPage : public QWidget, public kelvaro::configure::FeatureSetView {
    Q_OBJECT
public:
    // Created hidden; its initialisation (a FEATURESET read when its chip is there) runs here.
    // Handlers go to `work` (at once when null).
    CFeatureSetPage(kelvaro::Services& services, kelvaro::DeviceIndex device, QWidget* parent = nullptr,
                    kelvaro::BoardWork* work = nullptr);

    kelvaro::configure::FeatureSetLogic& Logic() { return logic_.OnBoardThread(); }
    QCheckBox* Box(int bit) const { return boxes_[static_cast<size_t>(bit)]; }
    QPushButton* ResetButton() const { return reset_; }
    QPushButton* RefreshButton() const { return refresh_; }
    QPushButton* WriteButton() const { return write_; }
    QLabel* Note() const { return note_; }

    void SetFeatureChecked(int bit, bool checked) override;
    void EnableButtons(bool enabled) override;

private:
    // Only sequences on the board thread call it.
    kelvaro::BoardOwned<kelvaro::configure::FeatureSetLogic> logic_;
    std::array<QCheckBox*, 8> boxes_{};  // by bit number
    QPushButton* reset_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QPushButton* write_ = nullptr;
    QLabel* note_ = nullptr;
};

// The caution note under the main chip's boxes; it ends with a space.
inline constexpr const char* kFeatureCautionNote =
    "Be careful when setting bits showing CAUTION. See the GUI User Guide before setting these bits. ";
