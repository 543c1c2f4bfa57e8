// What the parts of the configuration editor share: the page's widgets, the
// application-wide tables, the prompt seam, the status icons, the kind of every
// generated widget, and the key manager.
#pragma once

#include <QHash>
#include <QPixmap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <exception>

#include "config/config_table.h"
#include "config/config_value.h"
#include "config/widgets/config_widgets.h"

class Prompts;
class QTimer;

// The configuration variables that have a widget, in the order the widgets were
// made (table order, array elements in element order). That order is the order
// of a write and of a configuration file.
class WidgetMap {
public:
    void insert(const QString &var, QWidget *w);
    QWidget *value(const QString &var) const { return widgets_.value(var); }
    bool contains(const QString &var) const { return widgets_.contains(var); }
    const QStringList &keys() const { return order_; }
    qsizetype size() const { return order_.size(); }

private:
    QStringList order_;
    QHash<QString, QWidget *> widgets_;
};

// The application-wide tables the editor works on.
struct ConfigTables {
    CfgData &cfg_data;
    VarToTlvType &var_to_tlv_type;
    WidgetMap &widget_map;
    DeviceConfig &device_config;
    QSet<QString> &verifications; // variables written and not yet read back
    QString &current_filename;    // configuration file last saved or loaded
    QTimer &verification_timer;   // single-shot; its timeout ends the read-back window
};

// The operations the configuration editor calls on the key manager, which
// implements them (the configuration layer does not depend on it). An editor
// given none has an empty key table: writes send no key change, files save "{}"
// and a loaded key line goes nowhere.
class ConfigKeyManager {
public:
    virtual ~ConfigKeyManager() = default;
    // Sends the queued key changes (one SET frame each), then a GET of the key
    // list; throws when a send fails.
    virtual void on_write() = 0;
    // Empties the key table and queues the removal of every key it listed.
    virtual void on_restore_defaults() = 0;
    // Whether the table holds a general purpose key.
    virtual bool has_gp_key() = 0;
    // The key table as the text a configuration file stores ("{}" when empty).
    virtual QString get_save_string() = 0;
    virtual void from_save_string(const QString &save_str) = 0;
};

// A diagnostic on standard output, for the developer; the user sees none.
void config_diag(const QString &text);

// Runs a handler body so that no exception leaves a slot or timer callback.
template <class F>
void guarded(const char *what, F &&f)
{
    try {
        f();
    } catch (const std::exception &e) {
        config_diag(QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromUtf8(e.what())));
    }
}

struct ConfigState {
    ConfigWidgets ui;
    ConfigTables tables;
    Prompts &prompts;
    QPixmap green_check; // status icons
    QPixmap red_x;
    ConfigKeyManager *ekm = nullptr; // none: an empty key table
    // What each generated widget is, by variable; made with the form.
    QHash<QString, WidgetSpec> specs;

    QWidget *widget(const QString &var) const { return tables.widget_map.value(var); }
    const ConfigRow *row_of(const QString &var) const;
    const WidgetSpec *spec_of(const QString &var) const;
    // The row's description, or the variable's name when it has no row.
    QString description_of(const QString &var) const;
    void warn(const QString &title, const QString &text);
    // "Up-to-date" / "Modified" (or msg) with the green check or the red cross.
    void set_local_copy_status(bool status, const QString &msg = QString());
};
