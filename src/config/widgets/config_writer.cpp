/*
 * Runs the exchanges with the device across the event loop. on_read and on_write hand over their
 * requests and return; the replies come in later through read_reply and verify_read_back, and
 * single-shot timers end a wait that gets no answer. check_ tracks what is still awaited, and the
 * status line is set from its answers. check_verifications brings the cursor, the tabs and the
 * progress dialog in line with the shared verifications set, so a path that changes this set must
 * call it afterwards.
 */
#include "config/widgets/config_writer.h"

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QProgressDialog>
#include <QTabWidget>
#include <QTimer>

#include "config/config_constants.h"
#include "config/widgets/address_tables.h"
#include "config/widgets/config_values.h"
#include "kit/prompts.h"
#include "link/api_monitor.h"

namespace {
const QString ENCRYPTION_ENABLED = QStringLiteral("encryption_enabled");
const QString NOT_VERIFIED = QStringLiteral("Verification failed");
const QString READING = QStringLiteral("Reading from device...");
const QString NO_READ_REPLY = QStringLiteral("No complete reply from the device");
} // namespace

// The timeouts capture this but are tied to context. The verification timer lives in the shared
// tables, not in this object, so the writer must live as long as both context and that timer can
// still deliver a timeout.
ConfigWriter::ConfigWriter(ConfigState &state, ConfigValues &values, AddressTables &lists, APIMonitor &api,
                           ConfigTimings timings, QObject *context)
    : s_(state), values_(values), lists_(lists), api_(api), timings_(timings), check_(state.tables.verifications)
{
    s_.tables.verification_timer.setSingleShot(true);
    QObject::connect(&s_.tables.verification_timer, &QTimer::timeout, context,
                     [this] { guarded("verification_timeout", [this] { verification_timeout(); }); });
    read_settle_timer_.setSingleShot(true);
    read_settle_timer_.setInterval(timings_.read_settle_ms);
    QObject::connect(&read_settle_timer_, &QTimer::timeout, context,
                     [this] { guarded("read_settled", [this] { read_settled(); }); });
    read_timer_.setSingleShot(true);
    read_timer_.setInterval(timings_.read_timeout_ms);
    QObject::connect(&read_timer_, &QTimer::timeout, context,
                     [this] { guarded("read_timeout", [this] { read_timeout(); }); });
}

ConfigWriter::~ConfigWriter()
{
    while (cursor_pushes_ > 0) {
        QApplication::restoreOverrideCursor();
        --cursor_pushes_;
    }
}

void ConfigWriter::on_read()
{
    // Sending comes before the bookkeeping, so a failed send starts no timer and leaves check_
    // waiting for nothing new.
    try {
        api_.tx_one(API2_FETCH_CONFIG, TlvValue());
        api_.tx_get({API2_CURRENT_IP, API2_ENC_LIST_ADDR});
    } catch (const LinkError &e) {
        // A link that cannot send is reported by the link itself (its error
        // signal); the status stays as it was.
        config_diag(QStringLiteral("on_read: %1").arg(e.text()));
        return;
    }
    // "Up-to-date" waits for the device's replies (read_reply).
    check_.read_sent();
    // A quiet period begun by an earlier Read's replies must not end this one early. Starting
    // read_timer_ again gives a repeated Read its full time.
    read_settle_timer_.stop();
    read_timer_.start();
    s_.set_local_copy_status(false, READING);
}

// Starting a running timer begins its interval anew, so each counted reply puts the end off. With
// a settle time of 300 ms, replies at 0, 200 and 400 ms settle at 700 ms.
void ConfigWriter::read_reply(bool is_address)
{
    // The device sends no end mark: the values are in when it falls quiet.
    if (check_.read_reply(is_address))
        read_settle_timer_.start();
}

void ConfigWriter::read_settled()
{
    // Quiet came before the Read was complete. read_timer_ keeps running, and a later reply can
    // start the settle timer again.
    if (!check_.read_complete())
        return;
    read_timer_.stop();
    // The form is compared as it stands now, so an edit made while the Read was running also
    // counts as a difference.
    s_.set_local_copy_status(values_.widgets_match_device() && lists_.match_device());
}

void ConfigWriter::read_timeout()
{
    // Stopped first, so that a quiet period still running cannot report a result after the
    // time-out.
    read_settle_timer_.stop();
    if (check_.read_timed_out())
        s_.set_local_copy_status(false, NO_READ_REPLY);
}

void ConfigWriter::lock()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Override cursors form one stack for the whole application. The count lets this object pop
    // just its own pushes.
    ++cursor_pushes_;
    s_.ui.tab_config->setEnabled(false);
}

// Ends the lock of a write refused before sending, taking back one push. Once a write has been
// sent, check_verifications releases the form instead.
void ConfigWriter::unlock()
{
    if (cursor_pushes_ > 0) {
        QApplication::restoreOverrideCursor();
        --cursor_pushes_;
    }
    s_.ui.tab_config->setEnabled(true);
}

QString ConfigWriter::validate_field(const QString &var, bool enabled)
{
    QWidget *w = s_.widget(var);
    auto *e = qobject_cast<QLineEdit *>(w);
    if (!e) {
        w->setStyleSheet(QString());
        return QString();
    }
    const WidgetSpec *spec = s_.spec_of(var);
    // The validator is asked for disabled fields too; the number and address checks below apply
    // only to fields that will be sent.
    bool bad = !e->hasAcceptableInput();
    if (!bad && enabled && !values_.get_widget_value(var))
        bad = true; // a text the validator lets through but that reads as no number
    if (!bad && enabled && spec && !passes_address_check(spec->address_check, e->QLineEdit::text()))
        bad = true;
    if (!bad) {
        e->setStyleSheet(QString());
        return QString();
    }
    e->setStyleSheet(QStringLiteral("color: red"));
    const ConfigRow *row = s_.row_of(var);
    // The four texts are filled in by one arg() call, so a "%1" typed by the user is not replaced
    // in turn. A field "Tail" with range 0 to 100 and text "abc" gives "  Tail (0 - 100): abc".
    return QStringLiteral("  %1 (%2 - %3): %4")
        .arg(row ? row->description() : var, row ? row->min() : QString(), row ? row->max() : QString(),
             e->QLineEdit::text());
}

void ConfigWriter::on_write()
{
    auto *enc = qobject_cast<QComboBox *>(s_.widget(ENCRYPTION_ENABLED));
    // A missing key manager counts as having no key. The question comes before the lock, so
    // declining leaves nothing to undo.
    if (enc && enc->currentIndex() == 1 && !(s_.ekm && s_.ekm->has_gp_key())) {
        const bool go_on = s_.prompts.question(
            s_.ui.window, QStringLiteral("Encryption Warning"),
            QStringLiteral("Encrypt outgoing messages is enabled, but no general purpose key is specified. If the "
                           "Quorl does not have an appropriate encryption key, messages will not be transmitted. Are "
                           "you sure you want to proceed?"),
            false);
        if (!go_on)
            return;
    }

    const QStringList &order = s_.tables.widget_map.keys();
    // Taken before the lock: a disabled tab makes every widget in it disabled.
    QSet<QString> skip;
    for (const QString &var : order)
        if (!s_.widget(var)->isEnabled())
            skip.insert(var);

    lock();

    // Problems are collected rather than ending the write at the first one, so a single warning
    // names them all and each bad field gets its red mark.
    QStringList lines;
    for (const QString &var : order) {
        const QString line = validate_field(var, !skip.contains(var));
        if (!line.isEmpty())
            lines.append(line);
    }
    // Bounds beyond 16 bits cannot be sent; such a list refuses the whole write.
    std::array<RangeList, 2> ranges;
    for (int id = 0; id < 2; ++id) {
        // The ranges are only held here. The tables are counted from 0 but named to the user from
        // 1, so id 0 is "Address List 1".
        try {
            ranges[id] = canonicalize_range_rows(table_rows(lists_.addr_table(id)), WIRE_ADDRESS_LIMITS);
        } catch (const RangeError &e) {
            lines.append(QStringLiteral("  Address List %1: %2").arg(id + 1).arg(e.text()));
        }
    }
    if (!lines.isEmpty()) {
        s_.warn(QStringLiteral("Invalid Values"), QStringLiteral("Invalid Values:\n") + lines.join(QLatin1Char('\n')));
        unlock();
        return;
    }

    QList<std::pair<QString, ConfigValue>> values;
    QStringList written;
    for (const QString &var : order) {
        if (skip.contains(var))
            continue;
        // For a line edit the fallback is not reached, because validate_field has already refused
        // an enabled one without a value.
        values.append({var, values_.get_widget_value(var).value_or(ConfigValue{})});
        written.append(var);
    }
    // The tables now show the canonical rows that are sent. A write refused above leaves the rows
    // as typed; one refused below for its size leaves them canonical.
    for (int id = 0; id < 2; ++id)
        fill_table(lists_.addr_table(id), ranges[id]);
    const std::vector<TypeValue> pairs =
        config_set_pairs(s_.tables.cfg_data, s_.tables.var_to_tlv_type, values, ranges);
    // The frame is built only to learn whether it fits, then dropped. Nothing is awaited yet at
    // this point, so unlock() is enough to back out.
    try {
        (void)make_set_frame(pairs);
    } catch (const LinkError &) {
        qsizetype size = 0;
        try {
            size = make_set_value(pairs).size();
        } catch (const LinkError &) {
        }
        s_.warn(QStringLiteral("Invalid Values"),
                QStringLiteral("The configuration is too large to send: its values take %1 bytes, more than one "
                               "frame can carry (%2 bytes). Remove address ranges and write again.")
                    .arg(size)
                    .arg(EXT_MAX));
        unlock();
        return;
    }

    // The awaited variables are set before sending, so that a reply finds its variable expected
    // and a failed send has something to abort. Skipped fields are not awaited.
    check_.begin(written);
    try {
        // The fetch follows the SET, so the values that come back show what the device holds after
        // it. An exception at a later step gives up the read-back even though the SET has already
        // been handed over.
        api_.tx_set(pairs);
        api_.tx_one(API2_SAVE, TlvValue());
        api_.tx_one(API2_FETCH_CONFIG, TlvValue());
        if (s_.ekm)
            s_.ekm->on_write();
        api_.tx_get({API2_CURRENT_IP});
    } catch (const std::exception &e) {
        abort_write(QString::fromUtf8(e.what()));
        return;
    }
    // The status turns "Up-to-date" only when every written value has come back
    // equal (show_result).
    check_verifications();
    // Started even if the form was just released; verification_timeout stays silent when nothing
    // is missing.
    s_.tables.verification_timer.start(timings_.verification_timeout_ms);
}

void ConfigWriter::abort_write(const QString &reason)
{
    // With the awaited set emptied, check_verifications releases the form before the box opens, so
    // the user does not answer it under a wait cursor.
    check_.abort();
    s_.tables.verification_timer.stop();
    check_verifications();
    s_.warn(QStringLiteral("API Error"), QStringLiteral("Unable to write the configuration to the Quorl: %1").arg(reason));
}

void ConfigWriter::verify_read_back(const QString &var, const ConfigValue &value)
{
    // Values nobody waits for, such as those of a plain Read or of a field left out of the write,
    // end here.
    if (!check_.expects(var))
        return;
    // The widget stands for the written value, so this must run before the received value is shown
    // in it; afterwards the comparison would hold the value against itself.
    const bool same = values_.widget_matches_device_config(var, value);
    const std::optional<ConfigValue> written = values_.get_widget_value(var);
    // Out of the set before the box: the box runs the event loop, and further
    // values may complete the verification meanwhile.
    check_.read_back(var, same);
    if (!same)
        s_.warn(QStringLiteral("Verification Error"),
                QStringLiteral("Some data was not updated on the Quorl.\n\nWrote %1 but %2 is the current value for "
                               "field %3.")
                    .arg(value_repr(written.value_or(ConfigValue{})), value_repr(value), s_.description_of(var)));
    check_verifications();
    show_result();
}

void ConfigWriter::show_result()
{
    // Without a result yet, the status line stays as it is.
    if (const std::optional<bool> all_equal = check_.take_result())
        s_.set_local_copy_status(*all_equal, *all_equal ? QString() : NOT_VERIFIED);
}

void ConfigWriter::check_verifications()
{
    // This branch can run repeatedly: with no cursor pushed and no dialog open, it only enables
    // the tabs again.
    if (s_.tables.verifications.isEmpty()) {
        // Every wait cursor this editor pushed goes, so none stays behind.
        while (cursor_pushes_ > 0) {
            QApplication::restoreOverrideCursor();
            --cursor_pushes_;
        }
        s_.ui.tab_config->setEnabled(true);
        // progress_timer_ is a plain pointer to a child of the dialog, so it is used only while
        // the QPointer shows that the dialog still exists, and is cleared together with it.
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
    const ConfigTimings &t = timings_;
    // The range is the number of ticks in the verification window: 10000 ms with a 500 ms tick
    // gives 20 steps. qMax keeps a tick of 0 from dividing by zero.
    auto *dlg = new QProgressDialog(QStringLiteral("Writing all settings to device..."), QString(), 0,
                                    t.verification_timeout_ms / qMax(1, t.progress_tick_ms), s_.ui.window);
    dlg->setWindowModality(Qt::NonModal);
    dlg->setCancelButton(nullptr);
    dlg->setMinimumDuration(t.progress_min_duration_ms);
    dlg->setMinimumWidth(QFontMetrics(QApplication::font()).horizontalAdvance(QString(72, QLatin1Char('X'))));
    progress_ = dlg;
    progress_timer_ = new QTimer(dlg);
    progress_timer_->setInterval(t.progress_tick_ms);
    // The bar follows elapsed time, one step a tick, not the number of values confirmed. With dlg
    // as receiver, the ticks end with the dialog.
    QObject::connect(progress_timer_, &QTimer::timeout, dlg, [dlg] { dlg->setValue(dlg->value() + 1); });
    progress_timer_->start();
}

void ConfigWriter::verification_timeout()
{
    // The widget order is passed in to name the missing fields. The form is released before the
    // warning, and a timeout with nothing missing shows none.
    const QStringList missing = check_.time_out(s_.tables.widget_map.keys());
    check_verifications();
    if (missing.isEmpty())
        return;
    QStringList names;
    for (const QString &var : missing)
        names.append(s_.description_of(var));
    s_.set_local_copy_status(false, NOT_VERIFIED);
    s_.warn(QStringLiteral("Verification Error"),
            QStringLiteral("Timeout while attempting to verify write of %1 to Quorl.").arg(names.join(QLatin1String(", "))));
}

void ConfigWriter::connection_closed()
{
    // abort() comes before check_verifications, which would otherwise find variables awaited and
    // keep the form locked. The timers are stopped so that none reports later.
    check_.abort();
    read_settle_timer_.stop();
    read_timer_.stop();
    s_.tables.verification_timer.stop();
    check_verifications();
}

void ConfigWriter::on_restore_defaults()
{
    for (const QString &var : s_.tables.widget_map.keys()) {
        const ConfigRow *row = s_.row_of(var);
        if (!row)
            continue;
        try {
            // With false the device copy stays, so a default that differs from it still counts as
            // a change. A default that cannot be shown is logged and the remaining rows go on.
            values_.set_value(var, default_config_value(*row), false);
        } catch (const std::exception &e) {
            config_diag(QStringLiteral("on_restore_defaults: %1").arg(QString::fromUtf8(e.what())));
        }
    }
    for (int id = 0; id < 2; ++id)
        fill_table(lists_.addr_table(id), {});
    if (s_.ekm)
        s_.ekm->on_restore_defaults();
}
