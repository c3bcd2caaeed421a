#pragma once
// The compare window of "Load Configuration...": every setting with the
// board's value and the file's, the differing ones marked, and above them a
// file read from another kind of board. Nothing is written until Apply, which
// asks first when the kinds differ. Also patches a firmware image from the file's values. A view:
// the work is kelvaro_config's, run as sequences on the window's BoardWork
// (at once when there is none).
#include <QDialog>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "controls/window_owner.h"
#include "core/board_work.h"

class QColor;
class QLabel;
class QPushButton;
class QTableWidget;

// The "another kind of board" warning's colour: dark red, or a light red
// where the window is dark, so it reads at 4.5:1 or better on `background`.
QColor WarningColor(const QColor& background);

class CConfigurationDlg : public QDialog {
    Q_OBJECT
public:
    CConfigurationDlg(kelvaro::Services& services, std::string path, kelvaro::config::Configuration file,
                      std::vector<std::string> warnings, QWidget* parent = nullptr, kelvaro::BoardWork* work = nullptr);

    // Reads the board again and refills the table.
    void Refresh();
    // Writes the differing settings, tells the outcome, then compares again.
    void Apply();
    // WRITE TO FLASH's patch with the file's values over the program's.
    void PatchImage();

    QTableWidget* Table() const { return table_; }
    QPushButton* ApplyButton() const { return apply_; }
    int DifferenceCount() const { return differences_; }
    // The file was read from another kind of board: what differs; hidden otherwise.
    QLabel* Mismatch() const { return mismatch_; }

private:
    kelvaro::Owner AsOwner() { return kelvaro::OwnerOf(this); }
    // Runs `sequence` as board work; the window may be gone by the time it runs.
    void Run(std::function<void()> sequence);
    // Fills the table from a reading of the board (user-interface thread).
    void Show(kelvaro::config::BoardReading reading);

    kelvaro::BoardWork* work_;
    kelvaro::Services& services_;
    std::string path_;
    kelvaro::config::Configuration file_;
    std::vector<std::string> warnings_;
    kelvaro::config::Configuration board_;
    kelvaro::config::IdentityCheck identity_;
    int differences_ = 0;
    QLabel* mismatch_ = nullptr;
    QLabel* summary_ = nullptr;
    QLabel* notes_ = nullptr;
    QTableWidget* table_ = nullptr;
    QPushButton* apply_ = nullptr;
};

namespace kelvaro::config {

inline constexpr const char* kSaveItem = QT_TRANSLATE_NOOP("CConfigurationDlg", "Save Configuration...");
inline constexpr const char* kLoadItem = QT_TRANSLATE_NOOP("CConfigurationDlg", "Load Configuration...");

// "Load Configuration...": choose a file, load it (a bad file is told, nothing
// else happens), then open the compare window over `parent`. The window
// deletes itself when closed; nullptr when none was opened.
CConfigurationDlg* LoadConfigurationInteractive(Services& services, QWidget* parent, BoardWork* work = nullptr);

// Adds "Save Configuration..." and "Load Configuration..." to the window's
// actions, which its context menu lists. Their board work goes to `work`.
void AddConfigurationActions(QWidget* window, Services& services, BoardWork* work = nullptr);

}  // namespace kelvaro::config
