// The key manager of the "Encryption Settings" tab (ekm): the key table widget
// mirrors the KeyTableModel, the four buttons run the user's changes, the
// device's key replies come in through the reply handlers, and the
// configuration editor reaches it through ConfigKeyManager (its write, restore
// defaults, and configuration files).
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "config/widgets/config_state.h"
#include "keys/key_table.h"
#include "keys/widgets/key_dialog.h"

class APIMonitor;
class Prompts;
class QAbstractButton;
class QToolButton;
class QTableWidget;

// The widgets of the key table, taken from the main window.
struct KeyPageWidgets {
    QWidget *window = nullptr; // parent of the dialogs and boxes
    QTableWidget *tbl_encryption_keys = nullptr;
    QToolButton *btn_key_add = nullptr;
    QToolButton *btn_key_rm = nullptr;
    QToolButton *btn_key_edit = nullptr;
    QAbstractButton *btn_set_emid = nullptr;
};

// Sends through the link object.
class ApiKeyLink : public KeyLink {
public:
    explicit ApiKeyLink(APIMonitor &api) : api_(api) {}
    void tx_set(const std::vector<TypeValue> &pairs) override;
    void tx_get(const std::vector<int> &types) override;
    // The requests are gathered and handed to the link as one batch.
    void batch(const std::function<void()> &send) override;

private:
    APIMonitor &api_;
    std::optional<std::vector<QByteArray>> gathered_; // while a batch runs
};

class EncryptionKeyManager : public QObject, public ConfigKeyManager {
    Q_OBJECT
public:
    struct Options {
        // The configuration's "Modified" status (false) after a key change.
        std::function<void(bool status)> set_local_copy_status;
        // The key entry dialog's two entry points; the real dialog when empty.
        std::function<KeyDialogResult(QWidget *parent)> add_key;
        std::function<KeyDialogResult(QWidget *parent, const QString &addr, const QString &pending_ts)> update_key;
    };

    // Sets up the table's columns and the buttons and connects them. link and
    // prompts must outlive the manager.
    EncryptionKeyManager(const KeyPageWidgets &widgets, KeyLink &link, Prompts &prompts, Options options,
                         QObject *parent = nullptr);

    const KeyTableModel &model() const { return model_; }

    // --- the configuration editor's calls ---
    // Throws (LinkError) when a send fails; the queue then stays whole.
    void on_write() override;
    void on_restore_defaults() override;
    bool has_gp_key() override { return model_.has_gp_key(); }
    QString get_save_string() override;
    void from_save_string(const QString &save_str) override;

    // --- device replies (from the receive dispatcher) ---
    void on_list_addr(const QByteArray &msg);
    void on_set_addr(qint64 int_val) { model_.on_set_addr(quint64(int_val)); }
    void on_rot_time(qint64 int_val) { model_.on_rot_time(quint64(int_val)); }
    void on_emid(qint64 int_val) { model_.on_emid(quint64(int_val)); }
    void refresh();

    // --- the buttons ---
    void on_add();
    void on_rm();
    void on_edit();
    void on_set_emid();

private:
    // A row as it was when a modal dialog opened: replies that arrive while the
    // dialog runs may move, remove or list it again.
    struct RowRef {
        quint64 id;
        QString addr;
    };
    RowRef row_ref(int row) const;
    // Where that row is now; -1 when it is gone or is another row now.
    int row_again(const RowRef &ref) const;
    void rebuild();
    void update_cells(const QModelIndex &top_left, const QModelIndex &bottom_right);
    void cic();
    void modified();
    void warn(const QString &title, const QString &text);

    KeyPageWidgets w_;
    KeyLink &link_;
    KeyTableModel model_;
    Prompts &prompts_;
    Options options_;
};
