// The Parser page's handler: re-renders the output whenever the input text
// changes, and hands a stored message over to the page.
#pragma once

#include <QByteArrayView>
#include <QObject>
#include <QPointer>

class QAction;
class QPlainTextEdit;
class QTextEdit;

class ParserPage : public QObject {
    Q_OBJECT
public:
    // Connects the input's textChanged to update_parser. Owned by parent, or by
    // the input widget when no parent is given.
    ParserPage(QPlainTextEdit *pte_parser_message, QTextEdit *te_parser_display, QObject *parent = nullptr);

public Q_SLOTS:
    // Renders the whole input text into the output, replacing what it showed.
    void update_parser();

private:
    QPointer<QPlainTextEdit> input_;
    QPointer<QTextEdit> display_;
};

// Puts a stored data-envelope record into the page's input as hexadecimal text
// (which renders it at once) and triggers the action that shows the page.
void view_in_parser(QByteArrayView record, QPlainTextEdit *pte_parser_message, QAction *actionParser);
