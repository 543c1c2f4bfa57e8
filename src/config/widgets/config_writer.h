// Read, Write with its read-back verification, and Reset To Defaults. A Write
// validates the form, sends one SET, SAVE, FETCH_CONFIG, the key manager's
// changes and a GET of the IP, and holds the form locked (wait cursor, disabled
// tabs, progress dialog) until every written value has come back or the
// verification window has passed.
//
// The status line: a Read shows "Reading from device..." until its replies are
// in (the IP and the values, in any order, then a moment of quiet), then
// "Up-to-date" when every field shows the device's value; without them in time it
// says so. A Write shows "Up-to-date" only when all written values
// came back equal; a mismatch or a time-out leaves "Verification failed". A
// refusal or a send failure unlocks the form at once with a warning.
#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>

#include "config/write_plan.h"
#include "config/widgets/config_state.h"
#include "link/timings.h"

class APIMonitor;
class AddressTables;
class ConfigValues;
class QObject;
class QProgressDialog;
class QTimer;

class ConfigWriter {
public:
    // Connects the verification timer's timeout, with context as receiver.
    ConfigWriter(ConfigState &state, ConfigValues &values, AddressTables &lists, APIMonitor &api,
                 ConfigTimings timings, QObject *context);
    // Takes back every wait cursor it pushed.
    ~ConfigWriter();

    // Asks for every value, the current IP and the key list.
    void on_read();
    // A reply a Read waits for: the IP reply, or a configuration value or address
    // list (is_address false). The Read settles once the IP and values are in and
    // the device has been quiet for a moment.
    void on_current_ip() { read_reply(true); }
    void read_reply(bool is_address);
    void on_write();
    // The table's defaults into the form, both address tables emptied, the key
    // table's removal queued; nothing is sent and the device copy stays.
    void on_restore_defaults();
    // The read-back check of a pending write for one received value: a value
    // other than the one written is a "Verification Error".
    void verify_read_back(const QString &var, const ConfigValue &value);
    // The lock and progress dialog follow the variables still awaited.
    void check_verifications();
    void verification_timeout();
    // The connection ended: a pending Read or read-back is given up without a
    // result, so the disconnected status stays.
    void connection_closed();

private:
    // Pushes the wait cursor and disables the configuration tabs.
    void lock();
    void unlock();
    // The validation line of the write ("" when the field passes) and the red mark.
    QString validate_field(const QString &var, bool enabled);
    void abort_write(const QString &reason);
    void show_result();
    void read_settled();
    void read_timeout();

    ConfigState &s_;
    ConfigValues &values_;
    AddressTables &lists_;
    APIMonitor &api_;
    ConfigTimings timings_;
    WriteVerification check_;
    QPointer<QProgressDialog> progress_;
    QTimer *progress_timer_ = nullptr;
    QTimer read_settle_timer_; // restarted by every reply of a Read
    QTimer read_timer_;        // bounds the whole Read
    int cursor_pushes_ = 0;
};
