#include "app/utility_app.h"

#include <QTimer>
#include <cstdio>

#include "app/utility_dlg.h"

CUtilityApp::CUtilityApp(qvio32::Backend& board, std::string appName, bool simulatedBoard, std::string recordFile,
                         const kelvaro::recording::RecorderClock* recorderClock)
    : gate_(board),
      prompts_(std::move(appName)),
      unattended_(prompts_),
      link_(
          gate_, state_.LinkState,
          recordFile.empty() ? static_cast<kelvaro::Prompts&>(prompts_) : static_cast<kelvaro::Prompts&>(unattended_)),
      services_{
          state_, link_,
          recordFile.empty() ? static_cast<kelvaro::Prompts&>(prompts_) : static_cast<kelvaro::Prompts&>(unattended_),
          showingSleeper_},
      simulated_(simulatedBoard),
      recordFile_(std::move(recordFile)),
      recorderClock_(recorderClock) {}

int CUtilityApp::Run() {
    CUtilityDlg dlg(services_, simulated_);
    dlg.KeepDefaultsIn(defaults_);
    gate_.HandTo(dlg.Board().ThreadId());
    if (recorderClock_) dlg.UseRecorderClock(*recorderClock_);
    if (!recordFile_.empty()) dlg.RunUnattended(unattended_);
    dlg.Board().AddStopHook([this] {
        gate_.Close();
        sleeper_.Interrupt();
        prompts_.Silence();
    });
    dlg.OnInitDialog();
    // Once the window is up: the Monitor page and polling then start as they would for a user.
    // A recording nobody watches that cannot start ends the run, with exit status 1.
    bool notRecording = false;
    if (!recordFile_.empty())
        QTimer::singleShot(0, &dlg, [&dlg, this, &notRecording] {
            if (dlg.RecordFromStartUp(recordFile_)) return;
            notRecording = true;
            std::fprintf(stderr, "%s: not recording to %s; the program ends\n", prompts_.AppName().c_str(),
                         recordFile_.c_str());
            dlg.done(1);
        });
    dlg.exec();  // the window's result does not matter: closing it ends the program
    return notRecording ? 1 : 0;
}
