#include "pages/configure/configure_tab.h"

CConfigureTab::CConfigureTab(kelvaro::Services& services, QWidget* parent) : QWidget(parent), services_(services) {}
