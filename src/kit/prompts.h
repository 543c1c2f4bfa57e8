// Every question and warning the user sees goes through Prompts, so that tests can
// script the answers instead of blocking on a modal box. Texts are shown as plain
// text: they may carry device or file contents, which must never be read as markup.
#pragma once

#include <QLineEdit>
#include <QList>
#include <QString>
#include <optional>

class QWidget;

class Prompts {
public:
    virtual ~Prompts() = default;
    // Modal boxes with one Ok button.
    virtual void warning(QWidget *parent, const QString &title, const QString &text) = 0;
    virtual void information(QWidget *parent, const QString &title, const QString &text) = 0;
    // Yes/No question; true for Yes.
    virtual bool question(QWidget *parent, const QString &title, const QString &text, bool default_yes) = 0;
    // Warning with Ok and Cancel and no default button; true for Ok.
    virtual bool confirm(QWidget *parent, const QString &title, const QString &text) = 0;
    // One-line text input; none when cancelled.
    virtual std::optional<QString> get_text(QWidget *parent, const QString &title, const QString &label,
                                            QLineEdit::EchoMode echo, const QString &text) = 0;
    // Integer input within [min, max]; none when cancelled.
    virtual std::optional<int> get_int(QWidget *parent, const QString &title, const QString &label, int value,
                                       int min, int max, int step) = 0;
    // File and folder choosers; empty when cancelled.
    virtual QString open_file_name(QWidget *parent, const QString &caption, const QString &dir,
                                   const QString &filter) = 0;
    virtual QString save_file_name(QWidget *parent, const QString &caption, const QString &dir,
                                   const QString &filter) = 0;
    virtual QString existing_directory(QWidget *parent, const QString &caption, const QString &dir) = 0;
};

// The program's prompts: Qt's modal message boxes and dialogs.
class MessageBoxPrompts : public Prompts {
public:
    void warning(QWidget *parent, const QString &title, const QString &text) override;
    void information(QWidget *parent, const QString &title, const QString &text) override;
    bool question(QWidget *parent, const QString &title, const QString &text, bool default_yes) override;
    bool confirm(QWidget *parent, const QString &title, const QString &text) override;
    std::optional<QString> get_text(QWidget *parent, const QString &title, const QString &label,
                                    QLineEdit::EchoMode echo, const QString &text) override;
    std::optional<int> get_int(QWidget *parent, const QString &title, const QString &label, int value, int min,
                               int max, int step) override;
    QString open_file_name(QWidget *parent, const QString &caption, const QString &dir,
                           const QString &filter) override;
    QString save_file_name(QWidget *parent, const QString &caption, const QString &dir,
                           const QString &filter) override;
    QString existing_directory(QWidget *parent, const QString &caption, const QString &dir) override;
};
