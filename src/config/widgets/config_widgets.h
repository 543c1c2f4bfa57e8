// The widgets of the configuration page that the editor works on. The shell hands
// them over; the editor looks nothing up in the window.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <array>

class QAction;
class QFormLayout;
class QGroupBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QToolButton;
class QWidget;

// One group of the generated form: the layout's frm_<key> inside grp_<key>.
struct ConfigGroup {
    QFormLayout *form = nullptr;
    QGroupBox *box = nullptr;
};

// One address-range table and its four buttons.
struct AddressTableWidgets {
    QTableWidget *table = nullptr;
    QToolButton *edit = nullptr;
    QToolButton *add_row = nullptr;
    QToolButton *remove_row = nullptr;
    QToolButton *sort = nullptr;
};

struct ConfigWidgets {
    QWidget *window = nullptr; // parent of the editor's boxes and dialogs
    QTabWidget *tab_config = nullptr;
    // The groups by category and element suffix ("radio", "serial_2"). A row whose
    // group is not here gets no widget.
    QHash<QString, ConfigGroup> groups;
    QLabel *lbl_config_status = nullptr;
    QLabel *lbl_config_status_icon = nullptr;
    QPushButton *btn_read = nullptr;
    QPushButton *btn_write = nullptr;
    QPushButton *btn_restore_defaults = nullptr;
    QPushButton *btn_revert = nullptr;
    QAction *action_save = nullptr;
    QAction *action_save_as = nullptr;
    QAction *action_load = nullptr;
    std::array<AddressTableWidgets, 2> addr; // tbl_addr_0, tbl_addr_1

    // The layout names of the widgets that are not given.
    QStringList missing() const;
};
