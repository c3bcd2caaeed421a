#include "pages/calibration/calibration_tab.h"

CCalibrationTab::CCalibrationTab(kelvaro::Services& services, QWidget* parent) : QWidget(parent), services_(services) {}
