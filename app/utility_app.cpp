#include "app/utility_app.h"

#include "app/utility_dlg.h"

CUtilityApp::CUtilityApp(qvio32::Backend& board, std::string appName, bool simulatedBoard, std::string recordFile)
    : prompts_(std::move(appName)),
      link_(board, state_.LinkState, prompts_),
      services_{state_, link_, prompts_, sleeper_},
      simulated_(simulatedBoard),
      recordFile_(std::move(recordFile)) {}

int CUtilityApp::Run() {
    CUtilityDlg dlg(services_, simulated_);
    dlg.OnInitDialog();
    if (!recordFile_.empty()) dlg.RecordFromStartUp(recordFile_);
    dlg.exec();  // the window's result does not matter: closing it ends the program
    return 0;
}
