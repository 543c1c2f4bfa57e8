// The "Manage Stored EMIDs" dialog: the device's table of stored EMIDs (one
// 24-bit EMID per source address), listed on opening and after every change,
// which is sent to the device at once. It reads the device's list replies with
// a receiver of its own while it is open.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QList>
#include <QPair>
#include <QStyledItemDelegate>
#include <functional>

class APIMonitor;
class Prompts;
class QTableWidget;

// Editor of the EMID column: a line edit for 0 to 16777215; a committed value
// is sent for the row's address and a refresh follows after a short delay.
class EmidDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // send: (address, EMID) to the device; refresh: the list request.
    EmidDelegate(std::function<void(int addr, int emid)> send, std::function<void()> refresh_cb, int refresh_ms,
                 QObject *parent = nullptr);
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;

private:
    std::function<void(int, int)> send_;
    std::function<void()> _refresh_cb;
    int refresh_ms_;
};

// Records of an API2_LIST_EMIDS value: 2-byte address, 3-byte EMID, big-endian;
// a tail shorter than a record is dropped.
QList<QPair<int, int>> parse_emid_list(const QByteArray &msg);

class EmidDialog : public QDialog {
    Q_OBJECT
public:
    struct Options {
        int refresh_ms = 300; // list request after a change
        QIcon refresh_icon;   // of the "Refresh" button
        QIcon set_icon;       // of the "Set/Update ..." button
    };
    // Builds the dialog, connects its receiver and sends the first list request.
    EmidDialog(QWidget *parent, APIMonitor &api, Prompts &prompts, Options options);
    ~EmidDialog() override;

    QTableWidget *table() const { return table_; }
    void populate(const QList<QPair<int, int>> &rows);
    void request_refresh();
    void on_set_clicked();
    void rx_handler(int msg_type, const QByteArray &msg);

private:
    void send_emid(int addr, int emid);
    void _disconnect_rx();
    // The list request, bound to the link only.
    std::function<void()> refresh_later() const;

    APIMonitor &api_;
    Prompts &prompts_;
    Options options_;
    QTableWidget *table_;
    QMetaObject::Connection rx_connection_;
};

// Runs the dialog modally over parent and returns when it has closed.
void open_emid_manager(QWidget *parent, APIMonitor &api, Prompts &prompts, EmidDialog::Options options = {});
