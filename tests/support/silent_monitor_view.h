#pragma once
// A Monitor page view that answers with the page defaults and shows nothing:
// for tests and fuzz targets that need the page's logic but not its window.
#include <string>

#include "pages/monitor/monitor_logic.h"

namespace kelvaro::testing {

class SilentMonitorView final : public monitor::MonitorView {
public:
    void SetReadingText(int, int, const std::string&) override {}
    void SetFieldText(monitor::MonitorField, const std::string&) override {}
    void SetLampState(monitor::MonitorLamp, LampState) override {}
    int MonitorItem() const override { return monitor::kMonitorItemAll; }
    int OverVoltageItem() const override { return monitor::kDefaultOverVoltageItem; }
    int UnderVoltageItem() const override { return monitor::kDefaultUnderVoltageItem; }
    monitor::MonitorRadios Radios() const override { return {}; }
    void SetBusy(bool) override {}
};

}  // namespace kelvaro::testing
