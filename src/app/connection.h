// Connection control of the main window: the port choice. The Connect button,
// the connected state and link errors are VarnoltApp members (connection.cpp).
#pragma once

struct MainWindowUi;

// Shows the network-address field only while "Network Connection" is chosen; the
// index is not used.
void change_port(const MainWindowUi &ui, int index);
