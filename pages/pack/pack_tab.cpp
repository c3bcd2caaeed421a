#include "pages/pack/pack_tab.h"

CPackTab::CPackTab(kelvaro::Services& services, QWidget* parent) : QWidget(parent), services_(services) {}
