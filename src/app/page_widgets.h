// The widgets each page works with, taken from the main window: a page gets
// these and never the whole window.
#pragma once

#include "config/widgets/config_widgets.h"
#include "files/widgets/file_browser_page.h"
#include "monitor/widgets/monitor_page.h"

struct MainWindowUi;

MonitorWidgets monitor_widgets(const MainWindowUi &ui);
ConfigWidgets config_page_widgets(const MainWindowUi &ui);
FileBrowserWidgets file_browser_widgets(const MainWindowUi &ui, std::function<QIcon(const QString &glyph)> glyph);
