#include "config/widgets/config_editor.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressDialog>
#include <QPushButton>
#include <QStringDecoder>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <limits>

#include "config/config_file.h"
#include "config/widgets/addr_list_dialog.h"
#include "config/widgets/crypted_password.h"
#include "config/widgets/delegate.h"
#include "link/api_monitor.h"
#include "monitor/widgets/numeric_qtwi.h"

namespace {

const QString ADDR_LIST_SELECTOR = QStringLiteral("addr_list");
const QString ENCRYPTION_ENABLED = QStringLiteral("encryption_enabled");
const QString NETWORK_DHCP = QStringLiteral("network_dhcp");
const QString TX_TAIL_MSEC = QStringLiteral("tx_tail_msec");
const QString STATIC_NETWORK_FIELDS[] = {QStringLiteral("network_address"), QStringLiteral("network_mask"),
                                         QStringLiteral("network_gateway"), QStringLiteral("network_nameserver")};

const QString NOT_VERIFIED = QStringLiteral("Verification failed");
const QString READING = QStringLiteral("Reading from device...");

void diag(const QString &text)
{
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

// Runs a handler body so that no exception leaves the slot.
template <class F>
void guarded(const char *what, F &&f)
{
    try {
        f();
    } catch (const std::exception &e) {
        diag(QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromUtf8(e.what())));
    }
}

ConfigValue to_config_value(const DefaultValue &d)
{
    if (const qint64 *n = std::get_if<qint64>(&d))
        return *n;
    return std::get<QString>(d);
}

TlvValue to_tlv(const ConfigValue &v)
{
    if (const qint64 *n = std::get_if<qint64>(&v))
        return TlvValue(static_cast<long long>(*n));
    if (const QByteArray *b = std::get_if<QByteArray>(&v))
        return TlvValue(*b);
    if (const QString *s = std::get_if<QString>(&v))
        return TlvValue(s->toUtf8());
    return TlvValue();
}

QString addr_list_key(int id)
{
    return QStringLiteral("addr_list_%1").arg(id);
}

} // namespace

void WidgetMap::insert(const QString &var, QWidget *w)
{
    if (!widgets_.contains(var))
        order_.append(var);
    widgets_.insert(var, w);
}

struct ConfigEditor::Ui {
    QTabWidget *tab_config = nullptr;
    QTableWidget *tbl_addr_0 = nullptr;
    QTableWidget *tbl_addr_1 = nullptr;
    QLabel *lbl_config_status = nullptr;
    QLabel *lbl_config_status_icon = nullptr;
    QLabel *lbl_current_ip = nullptr;
    QPushButton *btn_read = nullptr;
    QPushButton *btn_write = nullptr;
    QPushButton *btn_restore_defaults = nullptr;
    QPushButton *btn_revert = nullptr;
    QToolButton *btn_addr_edit[2] = {};
    QToolButton *btn_addr_add_row[2] = {};
    QToolButton *btn_addr_remove_row[2] = {};
    QToolButton *btn_addr_sort[2] = {};
    QAction *action_save = nullptr;
    QAction *action_save_as = nullptr;
    QAction *action_load = nullptr;

    static Ui resolve(QMainWindow *w)
    {
        Ui ui;
        QStringList missing;
        auto find = [&](auto *&ptr, const QString &name) {
            using T = std::remove_pointer_t<std::remove_reference_t<decltype(ptr)>>;
            ptr = w->findChild<T *>(name);
            if (!ptr)
                missing.append(name);
        };
        find(ui.tab_config, QStringLiteral("tab_config"));
        find(ui.tbl_addr_0, QStringLiteral("tbl_addr_0"));
        find(ui.tbl_addr_1, QStringLiteral("tbl_addr_1"));
        find(ui.lbl_config_status, QStringLiteral("lbl_config_status"));
        find(ui.lbl_config_status_icon, QStringLiteral("lbl_config_status_icon"));
        find(ui.lbl_current_ip, QStringLiteral("lbl_current_ip"));
        find(ui.btn_read, QStringLiteral("btn_read"));
        find(ui.btn_write, QStringLiteral("btn_write"));
        find(ui.btn_restore_defaults, QStringLiteral("btn_restore_defaults"));
        find(ui.btn_revert, QStringLiteral("btn_revert"));
        for (int i = 0; i < 2; ++i) {
            find(ui.btn_addr_edit[i], QStringLiteral("btn_addr_%1_edit").arg(i));
            find(ui.btn_addr_add_row[i], QStringLiteral("btn_addr_%1_add_row").arg(i));
            find(ui.btn_addr_remove_row[i], QStringLiteral("btn_addr_%1_remove_row").arg(i));
            find(ui.btn_addr_sort[i], QStringLiteral("btn_addr_%1_sort").arg(i));
        }
        find(ui.action_save, QStringLiteral("action_save"));
        find(ui.action_save_as, QStringLiteral("action_save_as"));
        find(ui.action_load, QStringLiteral("action_load"));
        if (!missing.isEmpty())
            throw std::runtime_error(
                QStringLiteral("Main window lacks: %1").arg(missing.join(QLatin1String(", "))).toStdString());
        return ui;
    }
};

ConfigEditor::ConfigEditor(QMainWindow *window, APIMonitor &api, ConfigTables tables, Options options)
    : window_(window),
      api_(api),
      tables_(tables),
      options_(std::move(options)),
      ui_(std::make_unique<Ui>(Ui::resolve(window))),
      stand_in_ekm_(std::make_unique<ConfigKeyManager>()),
      ekm_(stand_in_ekm_.get())
{
    if (!options_.prompts)
        throw std::invalid_argument("ConfigEditor needs prompts");
    if (!options_.addr_list_dialog)
        options_.addr_list_dialog = &AddrListDialog::getText;
    for (QTableWidget *t : {ui_->tbl_addr_0, ui_->tbl_addr_1}) {
        auto *d = new Delegate(t);
        t->setItemDelegate(d);
        connect(d, &Delegate::editing_started, this, [this] { set_local_copy_status(false); });
    }
    tables_.verification_timer.setSingleShot(true);
    connect(&tables_.verification_timer, &QTimer::timeout, this,
            [this] { guarded("verification_timeout", [this] { verification_timeout(); }); });
}

ConfigEditor::~ConfigEditor()
{
    while (cursor_pushes_ > 0) {
        QApplication::restoreOverrideCursor();
        --cursor_pushes_;
    }
}

void ConfigEditor::set_key_manager(ConfigKeyManager *ekm)
{
    ekm_ = ekm ? ekm : stand_in_ekm_.get();
}

QTableWidget *ConfigEditor::addr_table(int idx) const
{
    return idx == 0 ? ui_->tbl_addr_0 : idx == 1 ? ui_->tbl_addr_1 : nullptr;
}

const ConfigRow *ConfigEditor::row_of(const QString &var) const
{
    const auto t = tables_.var_to_tlv_type.constFind(var);
    if (t == tables_.var_to_tlv_type.constEnd())
        return nullptr;
    const auto r = tables_.cfg_data.constFind(*t);
    return r == tables_.cfg_data.constEnd() ? nullptr : &*r;
}

const WidgetSpec *ConfigEditor::spec_of(const QString &var) const
{
    const auto s = specs_.constFind(var);
    return s == specs_.constEnd() ? nullptr : &*s;
}

void ConfigEditor::warn(const QString &title, const QString &text)
{
    options_.prompts->warning(window_, title, text);
}

// ---------------------------------------------------------------- form generation

void ConfigEditor::populate_config_fields(const ConfigTable &table)
{
    const QFontMetrics fm(QApplication::font());
    const int max_height = int(1.6 * fm.height());
    for (const ConfigRow &row : table.rows()) {
        if (!row.is_configuration())
            continue;
        const int type = row.tlv_type();
        tables_.cfg_data.insert(type, row);
        const ConfigRow &stored = tables_.cfg_data[type];
        for (const QString &suffix : row.suffixes()) {
            const QString var = row.var() + suffix;
            tables_.var_to_tlv_type.insert(var, type);
            const ConfigValue def = to_config_value(row.default_value());
            if (!row.has_widget())
                continue;
            auto *form = window_->findChild<QFormLayout *>(row.form_layout_name(suffix));
            auto *group = window_->findChild<QGroupBox *>(row.group_box_name(suffix));
            if (!form || !group) {
                diag(QStringLiteral("Unable to find group for %1: no form layout %2 in group box %3")
                         .arg(row.category(), row.form_layout_name(suffix), row.group_box_name(suffix)));
                continue;
            }
            QWidget *w = make_widget(stored, var, group);
            const int width = fm.horizontalAdvance(
                QString(row.category() == QLatin1String("network") ? 128 : 18, QLatin1Char('X')));
            w->setMinimumWidth(width);
            w->setMaximumWidth(width);
            w->setMaximumHeight(max_height);
            tables_.widget_map.insert(var, w);
            form->addRow(row.description(), w);
            set_value(var, def, false);
        }
    }
    // After the defaults, so each output-mode combo starts with "ASCII".
    for (int port = 0; port < 3; ++port) {
        if (auto *c = qobject_cast<QComboBox *>(widget(QStringLiteral("serial_api_version_%1").arg(port))))
            connect(c, &QComboBox::currentIndexChanged, this, [this, port](int idx) {
                guarded("relabel_serial_output", [&] { relabel_serial_output(port, idx); });
            });
    }
}

QWidget *ConfigEditor::make_widget(const ConfigRow &row, const QString &var, QWidget *group)
{
    const WidgetSpec spec = widget_spec(var, row.options(), row.min(), row.max(), row.type());
    specs_.insert(var, spec);
    auto changed = [this, var] { guarded("local_copy", [&] { local_copy(var); }); };
    if (spec.kind == WidgetKind::Combo) {
        auto *c = new QComboBox(group);
        for (const ComboItem &item : spec.items)
            c->addItem(item.text, item.data);
        connect(c, &QComboBox::currentIndexChanged, this, changed);
        return c;
    }
    // The password field connects its own crypt step first, so the change handler
    // already sees the new crypt string.
    QLineEdit *e = spec.kind == WidgetKind::Password ? new CryptedPassword(group) : new QLineEdit(group);
    connect(e, &QLineEdit::textEdited, this, changed);
    if (spec.bounds)
        e->setValidator(new QIntValidator(spec.bounds->bottom, spec.bounds->top, e));
    return e;
}

void ConfigEditor::relabel_serial_output(int port, int api_version_index)
{
    if (auto *c = qobject_cast<QComboBox *>(widget(QStringLiteral("serial_output_%1").arg(port))))
        c->setItemText(1, api_version_index == 0 ? QStringLiteral("ASCII") : QStringLiteral("CSV"));
}

void ConfigEditor::connect_config_slots()
{
    auto on = [this](auto *sender, auto signal, const char *what, std::function<void()> handler) {
        connect(sender, signal, this, [what, handler] { guarded(what, handler); });
    };
    on(ui_->btn_read, &QPushButton::clicked, "on_read", [this] { on_read(); });
    on(ui_->btn_write, &QPushButton::clicked, "on_write", [this] { on_write(); });
    on(ui_->action_save, &QAction::triggered, "on_save", [this] { on_save(); });
    on(ui_->action_save_as, &QAction::triggered, "on_save_as", [this] { on_save_as(); });
    on(ui_->action_load, &QAction::triggered, "on_load", [this] { on_load(); });
    for (int i = 0; i < 2; ++i) {
        on(ui_->btn_addr_edit[i], &QToolButton::clicked, "edit_addr_list", [this, i] { edit_addr_list(i); });
        on(ui_->btn_addr_add_row[i], &QToolButton::clicked, "addr_list_tbl_add_row",
           [this, i] { addr_list_tbl_add_row(i); });
        on(ui_->btn_addr_remove_row[i], &QToolButton::clicked, "addr_list_tbl_remove_row",
           [this, i] { addr_list_tbl_remove_row(i); });
        on(ui_->btn_addr_sort[i], &QToolButton::clicked, "canonicalize_range_table",
           [this, i] { sort_range_table(i); });
    }
    on(ui_->btn_restore_defaults, &QPushButton::clicked, "on_restore_defaults", [this] { on_restore_defaults(); });
    on(ui_->btn_revert, &QPushButton::clicked, "on_revert", [this] { on_revert(); });
    connect_dhcp();
}

void ConfigEditor::connect_dhcp()
{
    if (auto *dhcp = qobject_cast<QComboBox *>(widget(NETWORK_DHCP))) {
        connect(dhcp, &QComboBox::currentIndexChanged, this,
                [this](int idx) { guarded("dhcp_changed", [&] { dhcp_changed(idx); }); });
        dhcp_changed(dhcp->currentIndex());
    }
}

// ---------------------------------------------------------------- values

void ConfigEditor::set_local_copy_status(bool status, const QString &msg)
{
    ui_->lbl_config_status_icon->setPixmap(status ? options_.green_check : options_.red_x);
    ui_->lbl_config_status->setText(!msg.isEmpty() ? msg
                                    : status       ? QStringLiteral("Up-to-date")
                                                   : QStringLiteral("Modified"));
}

std::optional<ConfigValue> ConfigEditor::get_widget_value(const QString &var) const
{
    QWidget *w = widget(var);
    const WidgetSpec *spec = spec_of(var);
    if (!w || !spec)
        return std::nullopt;
    if (auto *c = qobject_cast<QComboBox *>(w)) {
        std::optional<int> data;
        if (c->currentIndex() >= 0)
            data = c->currentData().toInt();
        return widget_value(*spec, c->currentText(), data, QLocale());
    }
    // The password field's own text() is its crypt string, never the typed text.
    if (auto *p = qobject_cast<CryptedPassword *>(w))
        return widget_value(*spec, p->text(), std::nullopt, QLocale());
    auto *e = qobject_cast<QLineEdit *>(w);
    if (!e)
        return std::nullopt;
    const QLocale locale = e->validator() ? e->validator()->locale() : QLocale();
    return widget_value(*spec, e->text(), std::nullopt, locale);
}

void ConfigEditor::set_value(const QString &var, const ConfigValue &value, bool update_device_config)
{
    if (update_device_config)
        tables_.device_config.insert(var, value);
    QWidget *w = widget(var);
    const WidgetSpec *spec = spec_of(var);
    if (!w || !spec)
        return;
    const bool integer = std::holds_alternative<qint64>(value);
    if (auto *c = qobject_cast<QComboBox *>(w)) {
        if (const auto idx = combo_index_for_value(*spec, value))
            c->setCurrentIndex(*idx);
        return;
    }
    const QString text = line_edit_text_for_value(value);
    if (auto *p = qobject_cast<CryptedPassword *>(w))
        p->setText(text);
    else if (auto *e = qobject_cast<QLineEdit *>(w))
        e->setText(text);
    if (integer)
        w->setStyleSheet(QString());
}

bool ConfigEditor::widget_matches_device_config(const QString &var, const std::optional<ConfigValue> &val) const
{
    ConfigValue device = val ? *val : tables_.device_config.value(var);
    // A password field holds "!" for each of the device's ways of saying "no
    // password" ("", "*", "!"); they are one value.
    if (qobject_cast<CryptedPassword *>(widget(var)))
        if (const QString *s = std::get_if<QString>(&device); s && (s->isEmpty() || *s == QLatin1String("*")))
            device = QStringLiteral("!");
    return widget_matches(get_widget_value(var), device);
}

std::optional<QString> ConfigEditor::get_index_var(int T) const
{
    const auto r = tables_.cfg_data.constFind(T);
    if (r == tables_.cfg_data.constEnd())
        return std::nullopt;
    return index_var_name(r->array_index());
}

void ConfigEditor::dhcp_changed(int idx)
{
    for (const QString &var : STATIC_NETWORK_FIELDS)
        if (QWidget *w = widget(var))
            w->setEnabled(idx == 0);
}

void ConfigEditor::local_copy(const QString &var)
{
    // Never sets "Up-to-date": an edit back to the device's value leaves it alone.
    if (!widget_matches_device_config(var))
        set_local_copy_status(false);
}

// ---------------------------------------------------------------- read, write

void ConfigEditor::on_read()
{
    try {
        api_.tx_one(API2_FETCH_CONFIG, TlvValue());
        api_.tx_get({API2_CURRENT_IP, API2_ENC_LIST_ADDR});
    } catch (const LinkError &e) {
        // A link that cannot send is reported by the link itself (its error
        // signal); the status stays as it was.
        diag(QStringLiteral("on_read: %1").arg(e.text()));
        return;
    }
    // "Up-to-date" waits for the device: the reply to the GET above comes after
    // every configuration value (on_current_ip).
    read_pending_ = true;
    set_local_copy_status(false, READING);
}

void ConfigEditor::lock()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ++cursor_pushes_;
    ui_->tab_config->setEnabled(false);
}

void ConfigEditor::unlock()
{
    if (cursor_pushes_ > 0) {
        QApplication::restoreOverrideCursor();
        --cursor_pushes_;
    }
    ui_->tab_config->setEnabled(true);
}

QString ConfigEditor::validate_field(const QString &var, bool enabled)
{
    QWidget *w = widget(var);
    auto *e = qobject_cast<QLineEdit *>(w);
    if (!e) {
        w->setStyleSheet(QString());
        return QString();
    }
    const WidgetSpec *spec = spec_of(var);
    bool bad = !e->hasAcceptableInput();
    if (!bad && enabled && !get_widget_value(var))
        bad = true; // a text the validator lets through but that reads as no number
    if (!bad && enabled && spec && !passes_address_check(spec->address_check, e->QLineEdit::text()))
        bad = true;
    if (!bad) {
        e->setStyleSheet(QString());
        return QString();
    }
    e->setStyleSheet(QStringLiteral("color: red"));
    const ConfigRow *row = row_of(var);
    return QStringLiteral("  %1 (%2 - %3): %4")
        .arg(row ? row->description() : var, row ? row->min() : QString(), row ? row->max() : QString(),
             e->QLineEdit::text());
}

void ConfigEditor::on_write()
{
    auto *enc = qobject_cast<QComboBox *>(widget(ENCRYPTION_ENABLED));
    if (enc && enc->currentIndex() == 1 && !ekm_->has_gp_key()) {
        const bool go_on = options_.prompts->question(
            window_, QStringLiteral("Encryption Warning"),
            QStringLiteral("Encrypt outgoing messages is enabled, but no general purpose key is specified. If the "
                           "Quorl does not have an appropriate encryption key, messages will not be transmitted. Are "
                           "you sure you want to proceed?"),
            false);
        if (!go_on)
            return;
    }

    // Taken before the lock: a disabled tab makes every widget in it disabled.
    QSet<QString> skip;
    for (const QString &var : tables_.widget_map.keys())
        if (!widget(var)->isEnabled())
            skip.insert(var);

    lock();

    QStringList lines;
    for (const QString &var : tables_.widget_map.keys()) {
        const QString line = validate_field(var, !skip.contains(var));
        if (!line.isEmpty())
            lines.append(line);
    }
    // Bounds beyond 16 bits cannot be sent; such a list refuses the whole write.
    RangeList ranges[2];
    for (int id = 0; id < 2; ++id) {
        try {
            ranges[id] = canonicalize_range_rows(table_rows(addr_table(id)), WIRE_ADDRESS_LIMITS);
        } catch (const RangeError &e) {
            lines.append(QStringLiteral("  Address List %1: %2").arg(id + 1).arg(e.text()));
        }
    }
    if (!lines.isEmpty()) {
        warn(QStringLiteral("Invalid Values"), QStringLiteral("Invalid Values:\n") + lines.join(QLatin1Char('\n')));
        unlock();
        return;
    }

    std::vector<TypeValue> pairs;
    QStringList written;
    std::optional<std::pair<QString, int>> last_selector;
    for (const QString &var : tables_.widget_map.keys()) {
        if (skip.contains(var))
            continue;
        const int T = tables_.var_to_tlv_type.value(var);
        const std::optional<ConfigValue> v = get_widget_value(var);
        if (const std::optional<QString> iv = get_index_var(T)) {
            const std::pair<QString, int> selector{*iv, element_number(var).value_or(0)};
            if (selector != last_selector) {
                pairs.push_back({tables_.var_to_tlv_type.value(*iv), selector.second});
                last_selector = selector;
            }
        }
        pairs.push_back({T, to_tlv(v.value_or(ConfigValue{}))});
        written.append(var);
    }
    for (int id = 0; id < 2; ++id) {
        fill_table(addr_table(id), ranges[id]);
        for (TypeValue &p : address_list_set_pairs(id, ranges[id]))
            pairs.push_back(std::move(p));
    }
    try {
        (void)make_set_frame(pairs);
    } catch (const LinkError &) {
        qsizetype size = 0;
        try {
            size = make_set_value(pairs).size();
        } catch (const LinkError &) {
        }
        warn(QStringLiteral("Invalid Values"),
             QStringLiteral("The configuration is too large to send: its values take %1 bytes, more than one frame "
                            "can carry (%2 bytes). Remove address ranges and write again.")
                 .arg(size)
                 .arg(EXT_MAX));
        unlock();
        return;
    }

    // A write while an earlier one is still being verified adds to that check.
    if (tables_.verifications.isEmpty())
        verify_failed_ = false;
    for (const QString &var : written)
        tables_.verifications.insert(var);
    verifying_ = verifying_ || !written.isEmpty();
    read_pending_ = false;
    try {
        api_.tx_set(pairs);
        api_.tx_one(API2_SAVE, TlvValue());
        api_.tx_one(API2_FETCH_CONFIG, TlvValue());
        ekm_->on_write();
        api_.tx_get({API2_CURRENT_IP});
    } catch (const std::exception &e) {
        abort_write(QString::fromUtf8(e.what()));
        return;
    }
    // The status turns "Up-to-date" only when every written value has come back
    // equal (finish_verification).
    check_verifications();
    tables_.verification_timer.start(options_.timings.verification_timeout_ms);
}

void ConfigEditor::abort_write(const QString &reason)
{
    tables_.verifications.clear();
    tables_.verification_timer.stop();
    verifying_ = false;
    check_verifications();
    warn(QStringLiteral("API Error"), QStringLiteral("Unable to write the configuration to the Quorl: %1").arg(reason));
}

void ConfigEditor::check_verifications()
{
    if (tables_.verifications.isEmpty()) {
        // Every wait cursor this editor pushed goes, so none stays behind.
        while (cursor_pushes_ > 0) {
            QApplication::restoreOverrideCursor();
            --cursor_pushes_;
        }
        ui_->tab_config->setEnabled(true);
        if (progress_) {
            if (progress_timer_)
                progress_timer_->stop();
            progress_->close();
            progress_->deleteLater();
            progress_ = nullptr;
            progress_timer_ = nullptr;
        }
        return;
    }
    if (progress_)
        return;
    const ConfigTimings &t = options_.timings;
    auto *dlg = new QProgressDialog(QStringLiteral("Writing all settings to device..."), QString(), 0,
                                    t.verification_timeout_ms / qMax(1, t.progress_tick_ms), window_);
    dlg->setWindowModality(Qt::NonModal);
    dlg->setCancelButton(nullptr);
    dlg->setMinimumDuration(t.progress_min_duration_ms);
    dlg->setMinimumWidth(QFontMetrics(QApplication::font()).horizontalAdvance(QString(72, QLatin1Char('X'))));
    progress_ = dlg;
    progress_timer_ = new QTimer(dlg);
    progress_timer_->setInterval(t.progress_tick_ms);
    connect(progress_timer_, &QTimer::timeout, dlg, [dlg] { dlg->setValue(dlg->value() + 1); });
    progress_timer_->start();
}

void ConfigEditor::finish_verification()
{
    if (!verifying_)
        return;
    verifying_ = false;
    if (verify_failed_)
        set_local_copy_status(false, NOT_VERIFIED);
    else
        set_local_copy_status(true);
}

void ConfigEditor::verification_timeout()
{
    QStringList missing;
    for (const QString &var : tables_.widget_map.keys())
        if (tables_.verifications.contains(var))
            if (const ConfigRow *row = row_of(var))
                missing.append(row->description());
    tables_.verifications.clear();
    check_verifications();
    if (missing.isEmpty())
        return;
    verifying_ = false;
    set_local_copy_status(false, NOT_VERIFIED);
    warn(QStringLiteral("Verification Error"),
         QStringLiteral("Timeout while attempting to verify write of %1 to Quorl.").arg(missing.join(QLatin1String(", "))));
}

void ConfigEditor::on_restore_defaults()
{
    for (const QString &var : tables_.widget_map.keys()) {
        const ConfigRow *row = row_of(var);
        if (!row)
            continue;
        try {
            set_value(var, to_config_value(row->default_value()), false);
        } catch (const std::exception &e) {
            diag(QStringLiteral("on_restore_defaults: %1").arg(QString::fromUtf8(e.what())));
        }
    }
    for (int id = 0; id < 2; ++id)
        fill_table(addr_table(id), {});
    ekm_->on_restore_defaults();
}

// ---------------------------------------------------------------- receive

std::optional<ConfigEditor::ReceivedValue> ConfigEditor::decode_config_value(int type, const QByteArray &msg,
                                                                             quint64 int_val) const
{
    const auto r = tables_.cfg_data.constFind(type);
    if (r == tables_.cfg_data.constEnd())
        return std::nullopt;
    ReceivedValue out;
    out.var = r->var();
    if (!r->array_index().isEmpty()) {
        const ConfigValue sel = get_index_var(type) ? tables_.device_config.value(*get_index_var(type)) : ConfigValue{};
        out.var += QLatin1Char('_') + value_repr(sel);
    }
    if (r->is_text()) {
        QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = dec(msg);
        if (dec.hasError()) {
            diag(QStringLiteral("Value of %1 is not UTF-8 text").arg(out.var));
            return std::nullopt;
        }
        out.value = text;
    } else {
        if (int_val > quint64(std::numeric_limits<qint64>::max())) {
            diag(QStringLiteral("Value of %1 is too large").arg(out.var));
            return std::nullopt;
        }
        out.value = qint64(int_val);
    }
    return out;
}

void ConfigEditor::verify_read_back(const QString &var, const ConfigValue &value)
{
    if (!tables_.verifications.contains(var))
        return;
    const bool same = widget_matches_device_config(var, value);
    const std::optional<ConfigValue> written = get_widget_value(var);
    // Out of the set before the box: the box runs the event loop, and further
    // values may complete the verification meanwhile.
    tables_.verifications.remove(var);
    if (!same) {
        verify_failed_ = true;
        const ConfigRow *row = row_of(var);
        warn(QStringLiteral("Verification Error"),
             QStringLiteral("Some data was not updated on the Quorl.\n\nWrote %1 but %2 is the current value for field %3.")
                 .arg(value_repr(written.value_or(ConfigValue{})), value_repr(value), row ? row->description() : var));
    }
    check_verifications();
    if (tables_.verifications.isEmpty())
        finish_verification();
}

void ConfigEditor::store_config_value(const QString &var, const ConfigValue &value)
{
    try {
        set_value(var, value, true);
    } catch (const ConfigValueError &e) {
        warn(QStringLiteral("Error Setting Value"), e.text());
    }
}

std::optional<ConfigEditor::ReceivedValue> ConfigEditor::on_config_value(int type, const QByteArray &msg,
                                                                         quint64 int_val)
{
    std::optional<ReceivedValue> v = decode_config_value(type, msg, int_val);
    if (!v)
        return std::nullopt;
    verify_read_back(v->var, v->value);
    store_config_value(v->var, v->value);
    return v;
}

void ConfigEditor::on_list_addresses(const QByteArray &msg)
{
    const ConfigValue sel = tables_.device_config.value(ADDR_LIST_SELECTOR);
    const qint64 *n = std::get_if<qint64>(&sel);
    const qint64 id = n ? *n : 0;
    QTableWidget *tbl = (id == 0 || id == 1) ? addr_table(int(id)) : nullptr;
    if (!tbl) {
        diag(QStringLiteral("Unable to find table: tbl_addr_%1").arg(value_repr(n ? ConfigValue(id) : sel)));
        return;
    }
    const std::optional<QList<qint64>> flat = flat_list_from_wire(msg);
    if (!flat)
        return;
    tables_.device_config.insert(addr_list_key(int(id)), *flat);
    fill_table(tbl, pair_flat_list(*flat));
}

void ConfigEditor::on_current_ip(const QByteArray &msg)
{
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString ip = dec(msg);
    if (!dec.hasError()) {
        ui_->lbl_current_ip->setTextFormat(Qt::PlainText);
        ui_->lbl_current_ip->setText(ip);
    }
    if (read_pending_) {
        read_pending_ = false;
        set_local_copy_status(all_widgets_match());
    }
}

bool ConfigEditor::all_widgets_match() const
{
    for (const QString &var : tables_.widget_map.keys()) {
        // Rows the firmware gating switched off are never sent by the device.
        if (!widget(var)->isEnabledTo(ui_->tab_config))
            continue;
        if (!widget_matches_device_config(var))
            return false;
    }
    for (int id = 0; id < 2; ++id) {
        // The rows as they stand, as the address-list reply filled them.
        QList<qint64> shown;
        for (const RangeRow &row : table_rows(addr_table(id))) {
            bool ok_low = false, ok_high = false;
            shown << row.low.value_or(QString()).toLongLong(&ok_low) << row.high.value_or(QString()).toLongLong(&ok_high);
            if (!ok_low || !ok_high)
                return false;
        }
        const ConfigValue device = tables_.device_config.value(addr_list_key(id));
        const QList<qint64> *list = std::get_if<QList<qint64>>(&device);
        if (shown != (list ? *list : QList<qint64>{}))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------- connection state

void ConfigEditor::enable_all_widgets()
{
    for (const QString &var : tables_.widget_map.keys())
        widget(var)->setEnabled(true);
    // The static network fields still follow the DHCP choice, which a later read
    // may leave unchanged (and so not signal).
    if (auto *dhcp = qobject_cast<QComboBox *>(widget(NETWORK_DHCP)))
        dhcp_changed(dhcp->currentIndex());
}

void ConfigEditor::gate_widgets(const std::function<bool(const QString &)> &unsupported)
{
    for (const QString &var : tables_.widget_map.keys()) {
        const ConfigRow *row = row_of(var);
        const QString v = row ? row->first_supported_version() : QString();
        if (!v.isEmpty() && unsupported(v))
            widget(var)->setEnabled(false);
    }
}

void ConfigEditor::set_tx_tail_min(int min)
{
    if (auto *e = qobject_cast<QLineEdit *>(widget(TX_TAIL_MSEC)))
        if (auto *v = qobject_cast<QIntValidator *>(const_cast<QValidator *>(e->validator())))
            v->setBottom(min);
    const auto t = tables_.var_to_tlv_type.constFind(TX_TAIL_MSEC);
    if (t != tables_.var_to_tlv_type.constEnd() && tables_.cfg_data.contains(*t))
        tables_.cfg_data[*t].set_cell(cfg_col::MIN, QString::number(min));
}

// ---------------------------------------------------------------- address tables

QList<RangeRow> ConfigEditor::table_rows(QTableWidget *tbl) const
{
    QList<RangeRow> rows;
    for (int r = 0; r < tbl->rowCount(); ++r) {
        RangeRow row;
        if (QTableWidgetItem *i = tbl->item(r, 0))
            row.low = i->text();
        if (QTableWidgetItem *i = tbl->item(r, 1))
            row.high = i->text();
        rows.append(row);
    }
    return rows;
}

void ConfigEditor::fill_table(QTableWidget *tbl, const RangeList &ranges)
{
    tbl->clearContents();
    tbl->setRowCount(int(ranges.size()));
    for (int i = 0; i < int(ranges.size()); ++i) {
        tbl->setItem(i, 0, new NumericQTWI(QString::number(ranges.at(i).low)));
        tbl->setItem(i, 1, new NumericQTWI(QString::number(ranges.at(i).high)));
    }
}

void ConfigEditor::addr_list_tbl_add_row(int idx)
{
    QTableWidget *tbl = addr_table(idx);
    if (!tbl)
        return;
    const int r = tbl->currentRow() + 1;
    tbl->insertRow(r);
    tbl->setItem(r, 0, new NumericQTWI(QStringLiteral("1")));
    tbl->setItem(r, 1, new NumericQTWI(QStringLiteral("1")));
    set_local_copy_status(false);
}

void ConfigEditor::addr_list_tbl_remove_row(int idx)
{
    QTableWidget *tbl = addr_table(idx);
    if (!tbl || tbl->currentRow() < 0)
        return;
    tbl->removeRow(tbl->currentRow());
    set_local_copy_status(false);
}

QList<qint64> ConfigEditor::canonicalize_range_table(QTableWidget *tbl, const std::optional<QString> &range_str,
                                                     bool update_table, AddressLimits limits)
{
    const RangeList ranges =
        range_str ? canonicalize_ranges(*range_str, limits) : canonicalize_range_rows(table_rows(tbl), limits);
    if (update_table)
        fill_table(tbl, ranges);
    return flatten_ranges(ranges);
}

void ConfigEditor::sort_range_table(QTableWidget *tbl)
{
    try {
        canonicalize_range_table(tbl);
    } catch (const RangeError &e) {
        diag(e.text());
    }
}

void ConfigEditor::edit_addr_list(int addr_list_id)
{
    QTableWidget *tbl = addr_table(addr_list_id);
    if (!tbl)
        return;
    const QString text = range_rows_text(table_rows(tbl), QStringLiteral(",\n"));
    const auto [edited, accepted] =
        options_.addr_list_dialog(window_, QStringLiteral("Address List %1").arg(addr_list_id + 1),
                                  QStringLiteral("Enter address ranges, separated by commas or newlines."), text);
    if (!accepted)
        return;
    QList<qint64> flat;
    try {
        flat = canonicalize_range_table(tbl, edited, true, AddrListDialog::ADDRESS_LIMITS);
    } catch (const RangeError &e) {
        // Ok starts enabled, so a text the dialog never checked can come back.
        warn(QStringLiteral("Invalid Address List"), e.text());
        return;
    }
    const ConfigValue device = tables_.device_config.value(addr_list_key(addr_list_id));
    const QList<qint64> *list = std::get_if<QList<qint64>>(&device);
    if (!list || *list != flat)
        set_local_copy_status(false);
}

// ---------------------------------------------------------------- files

void ConfigEditor::set_revert_text(const QString &format, const QString &filename)
{
    ui_->btn_revert->setText(format.arg(QFileInfo(filename).fileName()));
}

void ConfigEditor::on_save()
{
    if (tables_.current_filename.isEmpty()) {
        on_save_as();
        return;
    }
    save_to(tables_.current_filename);
}

bool ConfigEditor::save_to(const QString &path)
{
    const QString title = QStringLiteral("Save Failed");
    ConfigFileContent content;
    for (const QString &var : tables_.widget_map.keys()) {
        const std::optional<ConfigValue> v = get_widget_value(var);
        if (!v) {
            const ConfigRow *row = row_of(var);
            auto *e = qobject_cast<QLineEdit *>(widget(var));
            warn(title, QStringLiteral("The configuration was not saved: the field %1 holds %2, which is not a number.")
                            .arg(row ? row->description() : var, quote_text(e ? e->text() : QString())));
            return false;
        }
        content.variables.append({var, *v});
    }
    try {
        const QList<qint64> flat0 = canonicalize_range_table(addr_table(0), std::nullopt, false);
        const QList<qint64> flat1 = canonicalize_range_table(addr_table(1), std::nullopt, false);
        content.addr_list_0 = flat0;
        content.addr_list_1 = flat1;
    } catch (const RangeError &e) {
        warn(title, QStringLiteral("The configuration was not saved: %1").arg(e.text()));
        return false;
    }
    content.encryption_keys = ekm_->get_save_string();
    try {
        save_config_file(path, content);
    } catch (const ConfigFileError &e) {
        warn(title, QStringLiteral("The configuration was not saved: %1").arg(e.text()));
        return false;
    }
    return true;
}

QString ConfigEditor::dialog_dir() const
{
    if (!options_.config_dir)
        return QString();
    try {
        return options_.config_dir(tables_.current_filename);
    } catch (const std::exception &e) {
        diag(QString::fromUtf8(e.what()));
        return QString();
    }
}

void ConfigEditor::on_save_as()
{
    const QString path = options_.prompts->save_file_name(window_, QStringLiteral("Config File to Save..."),
                                                          dialog_dir(), QStringLiteral("*.cfg"));
    if (path.isEmpty())
        return;
    tables_.current_filename = path;
    set_revert_text(QStringLiteral("Read From '%1'"), path);
    save_to(path);
}

void ConfigEditor::on_load()
{
    const QString path = options_.prompts->open_file_name(window_, QStringLiteral("Config File to Load..."),
                                                          dialog_dir(), QStringLiteral("*.cfg"));
    if (path.isEmpty())
        return;
    _load_file(path);
}

void ConfigEditor::on_revert()
{
    if (tables_.current_filename.isEmpty())
        on_load();
    else
        _load_file(tables_.current_filename);
}

void ConfigEditor::_load_file(const QString &filename)
{
    set_local_copy_status(false);
    for (int id = 0; id < 2; ++id)
        fill_table(addr_table(id), {});

    const ConfigReadResult read = read_config_file(filename);
    if (!read.ok)
        warn(QStringLiteral("Invalid Config File"), read.message());

    // The entries read before a bad line still apply; an entry that cannot be
    // applied ends the apply phase.
    QString apply_error;
    for (const ConfigEntry &e : read.entries) {
        try {
            if (e.name == ENCRYPTION_KEYS_NAME) {
                ekm_->from_save_string(std::get<QString>(e.value));
            } else if (e.name == ADDR_LIST_0_NAME || e.name == ADDR_LIST_1_NAME) {
                QTableWidget *tbl = addr_table(e.name == ADDR_LIST_0_NAME ? 0 : 1);
                fill_table(tbl, pair_flat_list(std::get<QList<qint64>>(e.value)));
            } else if (tables_.widget_map.contains(e.name)) {
                set_value(e.name, e.value, false);
            }
        } catch (const std::exception &ex) {
            apply_error = QStringLiteral("Unable to apply %1 = %2 from the config file: %3\nThe entries after it were "
                                         "not applied.")
                              .arg(e.name, format_config_value(e.value), QString::fromUtf8(ex.what()));
            break;
        }
    }
    if (!apply_error.isEmpty())
        warn(QStringLiteral("Invalid Config File"), apply_error);

    // Only a file that loaded whole becomes the file Save writes to.
    if (read.ok && apply_error.isEmpty()) {
        tables_.current_filename = filename;
        set_revert_text(QStringLiteral("Revert To '%1'"), filename);
    }
}
