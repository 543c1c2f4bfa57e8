// The widgets each page works with, taken from the main window: a page gets
// these and never the whole window.
#pragma once

#include "config/widgets/config_widgets.h"
#include "files/widgets/file_browser_page.h"
#include "keys/widgets/key_manager.h"
#include "monitor/widgets/monitor_page.h"
#include "tools/widgets/gps_page.h"
#include "tools/widgets/transmit_page.h"
#include "tools/widgets/device_info_dialog.h"
#include "tools/widgets/overvane_tab.h"

struct MainWindowUi;

MonitorWidgets monitor_widgets(const MainWindowUi &ui);
ConfigWidgets config_page_widgets(const MainWindowUi &ui);
FileBrowserWidgets file_browser_widgets(const MainWindowUi &ui, std::function<QIcon(const QString &glyph)> glyph);
TransmitWidgets transmit_widgets(const MainWindowUi &ui);
GpsWidgets gps_widgets(const MainWindowUi &ui);
OvervaneWidgets overvane_widgets(const MainWindowUi &ui);
DeviceInfoWidgets device_info_widgets(const MainWindowUi &ui);
KeyPageWidgets key_page_widgets(const MainWindowUi &ui);
