// The Overvane tab of the configuration page: the registration status polled
// while the tab shows, registration with a provisioning code, its removal, and
// the provisioning log the device reports.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QPixmap>
#include <QString>
#include <functional>

class APIMonitor;
class Prompts;
class QAction;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTimer;
class QWidget;

struct OvervaneWidgets {
    QWidget *window = nullptr; // parent of error boxes
    QAction *actionConfig = nullptr;
    QTabWidget *tab_config = nullptr;
    QLabel *lbl_ov_img = nullptr;
    QLabel *lbl_ov_status = nullptr;
    QPushButton *btn_ov_provision = nullptr;
    QPushButton *btn_ov_unprovision = nullptr;
    QPlainTextEdit *pte_ov_log = nullptr;
};

class OvervaneTab {
public:
    // Draws a named glyph as a square pixmap of the given size.
    using GlyphPixmap = std::function<QPixmap(const QString &name, const QColor &color, int size)>;
    static constexpr int TAB_INDEX = 5;

    // cn_status_timer: the repeating status poll; only check_ov_timer starts it.
    OvervaneTab(const OvervaneWidgets &w, APIMonitor &api, Prompts &prompts, QTimer &cn_status_timer,
                GlyphPixmap glyph_pixmap);

    // Polls now and every interval while the configuration page shows this tab.
    void check_ov_timer();
    void update_ov_status();
    void on_provision();
    void on_unprovision();

    // Replies: the status (first byte; an empty value changes nothing) and a log text.
    void show_status(const QByteArray &msg);
    void append_log(const QByteArray &msg);

private:
    OvervaneWidgets w_;
    APIMonitor &api_;
    Prompts &prompts_;
    QTimer &cn_status_timer_;
    GlyphPixmap glyph_pixmap_;
};
