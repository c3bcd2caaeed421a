/*
 * Shows a loaded configuration beside what the board holds, and lets the user write the differing
 * settings or patch a firmware image with the file's values. Board access runs as sequences handed
 * to Run, and their results come back to the user-interface thread, where Show fills the table and
 * stores the identity check and difference count that Apply and its button depend on. A sequence
 * may outlive the window, so it holds a QPointer to it, a pointer to the services and, where
 * needed, a copy of the file. The services must outlive both.
 */
#include "config/configuration_dlg.h"

#include <QAction>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <filesystem>

#include "controls/dialog_units.h"
#include "controls/system_colors.h"
#include "controls/ui_thread.h"
#include "controls/window_owner.h"

namespace {

const QColor kDifferBackground(255, 236, 179);
constexpr int kColumns = 4;
enum Column { SettingColumn, BoardColumn, FileColumn, MarkColumn };

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

std::string MismatchText(const kelvaro::config::IdentityCheck& identity) {
    std::string text = "The file was read from another kind of board:";
    for (const std::string& m : identity.Mismatches) text += "\n  " + m;
    return text;
}

}  // namespace

// Tries dark red first, so it wins where both reds are readable. Where neither reaches
// kReadableContrast, the choice is left to ReadableOn, which is given the dark red.
QColor WarningColor(const QColor& background) {
    const QColor dark(0xB0, 0x00, 0x00), light(0xFF, 0x8A, 0x80);
    if (kelvaro::ContrastRatio(dark, background) >= kelvaro::kReadableContrast) return dark;
    if (kelvaro::ContrastRatio(light, background) >= kelvaro::kReadableContrast) return light;
    return kelvaro::ReadableOn(background, dark);
}

CConfigurationDlg::CConfigurationDlg(kelvaro::Services& services, std::string path, kelvaro::config::Configuration file,
                                     std::vector<std::string> warnings, QWidget* parent, kelvaro::BoardWork* work)
    : QDialog(parent),
      work_(work),
      services_(services),
      path_(std::move(path)),
      file_(std::move(file)),
      warnings_(std::move(warnings)) {
    setFont(kelvaro::DialogFont());
    setWindowTitle(tr("Configuration ") + Q(std::filesystem::path(path_).filename().string()));
    setSizeGripEnabled(true);
    resize(kelvaro::DluRect(0, 0, 330, 330, kelvaro::DialogUnits()).size());

    auto* layout = new QVBoxLayout(this);
    mismatch_ = new QLabel(this);
    mismatch_->setWordWrap(true);
    mismatch_->setStyleSheet(QStringLiteral("QLabel { color: %1; font-weight: bold; }")
                                 .arg(WarningColor(palette().color(QPalette::Window)).name()));
    mismatch_->setAccessibleName(tr("Another kind of board"));
    mismatch_->hide();
    layout->addWidget(mismatch_);
    summary_ = new QLabel(this);
    summary_->setWordWrap(true);
    layout->addWidget(summary_);

    table_ = new QTableWidget(0, kColumns, this);
    table_->setHorizontalHeaderLabels({tr("Setting"), tr("Board"), tr("File"), tr("Differs")});
    table_->setAccessibleName(tr("Configuration compare table"));
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Tab leaves the table for the buttons below it; the arrows move inside.
    table_->setTabKeyNavigation(false);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 4);
    table_->horizontalHeader()->setSectionResizeMode(SettingColumn, QHeaderView::Stretch);
    for (int c = BoardColumn; c < kColumns; ++c)
        table_->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    layout->addWidget(table_, 1);

    notes_ = new QLabel(this);
    notes_->setWordWrap(true);
    layout->addWidget(notes_);

    auto* buttons = new QHBoxLayout;
    apply_ = new QPushButton(tr("&Apply"), this);
    auto* patch = new QPushButton(tr("&Patch Firmware Image..."), this);
    auto* close = new QPushButton(tr("&Close"), this);
    // QDialog makes its push buttons auto-default, so Enter pressed in the table could click one
    // of them, Apply included. Switching that off leaves Apply to a deliberate click or its
    // shortcut.
    for (QPushButton* b : {apply_, patch, close}) b->setAutoDefault(false);
    buttons->addWidget(apply_);
    buttons->addWidget(patch);
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(apply_, &QPushButton::clicked, this, [this] { Apply(); });
    connect(patch, &QPushButton::clicked, this, [this] { PatchImage(); });
    connect(close, &QPushButton::clicked, this, &QDialog::close);

    // Comes last because without a BoardWork the board is read inside this call and Show may
    // follow at once, which uses the labels, the table and the Apply button created above.
    Refresh();
}

// With a BoardWork the sequence is handed over and may run after Run has returned; without one it
// has finished by then. Callers must suit both cases, which is why the sequences below do not
// capture `this`.
void CConfigurationDlg::Run(std::function<void()> sequence) {
    if (work_)
        work_->Post(std::move(sequence));
    else
        sequence();
}

void CConfigurationDlg::Refresh() {
    Run([self = QPointer<CConfigurationDlg>(this), services = &services_] {
        // The board is read while the inner lambda's capture is built, so on the thread running
        // the sequence; the lambda itself then runs on the user-interface thread. The QPointer is
        // tested there, because that is where the window is destroyed. `mutable` lets the reading
        // be moved into Show.
        kelvaro::ChangeOnUiThread(QCoreApplication::instance(),
                                  [self, reading = kelvaro::config::ReadBoardConfiguration(*services)]() mutable {
                                      if (self) self->Show(std::move(reading));
                                  });
    });
}

void CConfigurationDlg::Show(kelvaro::config::BoardReading reading) {
    // Moves just the Config out of the reading; its Notes are still needed for the label at the
    // end.
    board_ = std::move(reading.Config);
    const auto rows = kelvaro::config::CompareConfigurations(board_, file_);
    const auto& settings = kelvaro::config::Settings();
    // Kept as a member: Apply asks for consent and decides on forcing from the identity last shown
    // here.
    identity_ = kelvaro::config::CompareIdentity(board_, file_);
    table_->setRowCount(static_cast<int>(rows.size()));
    differences_ = 0;
    int notRead = 0;
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const kelvaro::config::ComparedSetting& row = rows[static_cast<size_t>(r)];
        // An empty text means the value is unknown on that side. For the board there are two
        // reasons, told apart by NotRead: the reading failed, or this board does not have the
        // setting.
        const QString texts[kColumns] = {Q(settings[row.Setting].caption),
                                         !row.BoardText.empty() ? Q(row.BoardText)
                                         : row.NotRead          ? tr("(not read)")
                                                                : tr("(not on this board)"),
                                         row.FileText.empty() ? tr("(not in file)") : Q(row.FileText),
                                         row.Differs ? QStringLiteral("\u2260") : QString()};
        for (int c = 0; c < kColumns; ++c) {
            auto* item = new QTableWidgetItem(texts[c]);
            if (c == MarkColumn) item->setTextAlignment(Qt::AlignCenter);
            if (row.Differs) {
                item->setBackground(kDifferBackground);
                QFont bold = item->font();
                bold.setBold(true);
                item->setFont(bold);
            }
            table_->setItem(r, c, item);
        }
        if (row.Differs) ++differences_;
        if (row.NotRead) ++notRead;
    }
    // Another kind of board comes first: the table means little then.
    mismatch_->setText(Q(identity_.Matches() ? std::string() : MismatchText(identity_)));
    // Heard in full: a screen reader says a label's name and not its text.
    mismatch_->setAccessibleName(identity_.Matches() ? tr("Another kind of board") : mismatch_->text());
    mismatch_->setVisible(!identity_.Matches());
    std::string summary = "File " + path_ + " (read from " + kelvaro::config::DescribeIdentity(file_) +
                          ")\nBoard: " + kelvaro::config::DescribeIdentity(board_) + "\n" +
                          (differences_ == 0 ? std::string("The board holds every setting of the file.")
                                             : std::to_string(differences_) +
                                                   (differences_ == 1 ? " setting differs" : " settings differ") +
                                                   "; Apply writes only these.");
    if (notRead > 0)
        summary += "\n" + std::to_string(notRead) + (notRead == 1 ? " setting" : " settings") +
                   " of the file could not be read from the board.";
    summary_->setText(Q(summary));
    std::string notes;
    for (const std::string& w : warnings_) notes += (notes.empty() ? "" : "\n") + w;
    for (const std::string& n : reading.Notes) notes += (notes.empty() ? "" : "\n") + n;
    notes_->setText(Q(notes));
    notes_->setVisible(!notes.empty());
    // Rows that could not be read do not count as differences, so they alone leave Apply disabled.
    apply_->setEnabled(differences_ > 0);
}

void CConfigurationDlg::Apply() {
    // Only a mismatch the user has seen and accepted is forced.
    const bool force = !identity_.Matches();
    if (force &&
        services_.Prompt.Ask(AsOwner(), MismatchText(identity_) +
                                            "\nApply it all the same? Companion settings are never written to a pack "
                                            "without a companion.") != kelvaro::Answer::Yes)
        return;
    // `file` is copied because the window, and file_ with it, may be gone when the sequence runs.
    // Writing goes on in that case, and the outcome is told without an owner window.
    Run([self = QPointer<CConfigurationDlg>(this), services = &services_, file = file_, force] {
        // The board may have changed since the table was filled: compare with what it holds now.
        const kelvaro::config::Configuration board = kelvaro::config::ReadBoardConfiguration(*services).Config;
        // ApplyConfiguration checks the identity again on the fresh reading. With `force` false, a
        // board of another kind connected since the table was filled is therefore refused, not
        // written.
        const kelvaro::config::ApplyReport report = kelvaro::config::ApplyConfiguration(*services, board, file, force);
        kelvaro::ChangeOnUiThread(QCoreApplication::instance(),
                                  [self, services, text = kelvaro::config::DescribeApply(report)] {
                                      services->Prompt.Tell(self ? self->AsOwner() : kelvaro::kNoOwner, text);
                                  });
    });
    // Requested after the apply sequence so that the table is filled again from the board and
    // shows what was really taken.
    Refresh();
}

void CConfigurationDlg::PatchImage() {
    // The program's values belong to the board thread while it runs.
    Run([self = QPointer<CConfigurationDlg>(this), services = &services_, file = file_] {
        // A snapshot of the program state with the file's settings laid over it; the program's own
        // values stay as they are.
        const kelvaro::ProgramState values = kelvaro::config::WithConfiguration(services->State, file);
        // Captures the snapshot and the QPointer by reference, so it depends on OnUiThread
        // returning only when the lambda has finished.
        kelvaro::OnUiThread([&] {
            kelvaro::image_patch::PatchFirmwareImage(values, services->Prompt,
                                                     self ? self->AsOwner() : kelvaro::kNoOwner);
        });
    });
}

namespace kelvaro::config {

// Choosing and parsing happen on the calling thread and need no board access; the board is first
// read through the window's constructor. A cancelled dialog returns nullptr silently, a refused
// file returns it after a message.
CConfigurationDlg* LoadConfigurationInteractive(Services& services, QWidget* parent, BoardWork* work) {
    const Owner owner = OwnerOf(parent);
    const std::optional<std::string> path = services.Prompt.ChooseFileToOpen(owner, kConfigurationFilter);
    if (!path) return nullptr;
    LoadResult loaded = LoadConfigurationFile(*path);
    if (!loaded.Ok) {
        services.Prompt.Tell(owner, "Error: Cannot load configuration file " + *path + ": " + loaded.Error);
        return nullptr;
    }
    auto* dlg =
        new CConfigurationDlg(services, *path, std::move(loaded.Config), std::move(loaded.Warnings), parent, work);
    // The window is not modal and deletes itself on close, so a caller that keeps the returned
    // pointer must not use it after that, or should hold it in a QPointer.
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->show();
    return dlg;
}

// The actions are children of the window and go away with it, but a posted save sequence holds the
// window as a plain pointer: the window must outlive the work queued from it, and the services
// must outlive both.
void AddConfigurationActions(QWidget* window, Services& services, BoardWork* work) {
    auto* save = new QAction(CConfigurationDlg::tr(kSaveItem), window);
    QObject::connect(save, &QAction::triggered, window, [window, &services, work] {
        const auto sequence = [window, &services] { SaveConfigurationInteractive(services, OwnerOf(window)); };
        if (work)
            work->Post(sequence);
        else
            sequence();
    });
    auto* load = new QAction(CConfigurationDlg::tr(kLoadItem), window);
    QObject::connect(load, &QAction::triggered, window,
                     [window, &services, work] { LoadConfigurationInteractive(services, window, work); });
    window->addAction(save);
    window->addAction(load);
}

}  // namespace kelvaro::config
