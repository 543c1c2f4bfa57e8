/*
 * Keeps a rich-text display in step with a plain-text input. Every textChanged signal sends the
 * whole input through str_to_html and replaces the display. A stored record takes the same path:
 * it is only written into the input as text, and the signal does the rest.
 */
#include "decoder/widgets/parser_page.h"

#include "decoder/parser.h"

#include <QAction>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <exception>

ParserPage::ParserPage(QPlainTextEdit *pte_parser_message, QTextEdit *te_parser_display, QObject *parent)
    : QObject(parent ? parent : pte_parser_message), input_(pte_parser_message), display_(te_parser_display)
{
    if (input_)
        connect(input_, &QPlainTextEdit::textChanged, this, &ParserPage::update_parser);
}

void ParserPage::update_parser()
{
    // Both are QPointers and turn null once their widget is destroyed.
    if (!input_ || !display_)
        return;
    QString html;
    try {
        html = str_to_html(input_->toPlainText());
    } catch (const std::exception &e) {
        // str_to_html does not throw; this keeps a slot from ever letting one out.
        html = QStringLiteral("Rendering failed: ") + QString::fromLocal8Bit(e.what()).toHtmlEscaped();
    } catch (...) {
        html = QStringLiteral("Rendering failed");
    }
    display_->setHtml(html);
}

void view_in_parser(QByteArrayView record, QPlainTextEdit *pte_parser_message, QAction *actionParser)
{
    if (pte_parser_message)
        pte_parser_message->setPlainText(parser_input_text(record));
    if (actionParser)
        actionParser->trigger();
}
