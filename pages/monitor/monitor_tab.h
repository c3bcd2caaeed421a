#pragma once
// The page's view. Filled in with the page's own work; the main window only
// constructs it and hands it to the tab host.
#include <QWidget>

#include "link/services.h"

class CMonitorTab : public QWidget {
    Q_OBJECT
public:
    explicit CMonitorTab(kelvaro::Services& services, QWidget* parent = nullptr);

private:
    kelvaro::Services& services_;
};
