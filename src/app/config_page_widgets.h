// The configuration page's widgets out of the resolved main window, for the
// configuration editor.
#pragma once

#include "app/main_window_ui.h"
#include "config/widgets/config_widgets.h"

ConfigWidgets config_page_widgets(const MainWindowUi &ui);
