#include "connection.h"

#include <QComboBox>
#include <QLineEdit>

#include "app/main_window_ui.h"
#include "app/port_list.h"

void change_port(MainWindowUi &ui, int)
{
    ui.le_ip_addr->setVisible(ui.cmb_port->currentText() == NETWORK_CONNECTION_TEXT);
}
