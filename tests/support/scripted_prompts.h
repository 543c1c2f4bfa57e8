// Test double of the prompt seam: records every prompt and answers from queues.
#pragma once

#include "kit/prompts.h"

// Test double: records every prompt and answers from queues (Yes, Ok and "cancel"
// when a queue is empty).
class ScriptedPrompts : public Prompts {
public:
    struct Shown {
        QString kind; // "warning", "information", "question", "confirm", "text", "int", "open", "save", "dir"
        QString title;
        QString text;
    };
    QList<Shown> shown;
    QList<bool> answers;                      // question and confirm
    QList<std::optional<QString>> texts;      // get_text
    QList<std::optional<int>> ints;           // get_int
    QList<QPair<int, int>> int_bounds;        // (min, max) of each get_int
    QList<QString> file_names;                // open, save and directory choosers

    void warning(QWidget *, const QString &title, const QString &text) override;
    void information(QWidget *, const QString &title, const QString &text) override;
    bool question(QWidget *, const QString &title, const QString &text, bool) override;
    bool confirm(QWidget *, const QString &title, const QString &text) override;
    std::optional<QString> get_text(QWidget *, const QString &title, const QString &label,
                                    QLineEdit::EchoMode, const QString &) override;
    std::optional<int> get_int(QWidget *, const QString &title, const QString &label, int, int, int, int) override;
    QString open_file_name(QWidget *, const QString &caption, const QString &, const QString &) override;
    QString save_file_name(QWidget *, const QString &caption, const QString &, const QString &) override;
    QString existing_directory(QWidget *, const QString &caption, const QString &) override;
};
