#include "pages/monitor/monitor_tab.h"

CMonitorTab::CMonitorTab(kelvaro::Services& services, QWidget* parent) : QWidget(parent), services_(services) {}
