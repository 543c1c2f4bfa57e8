// The parser page's rendering of outside input (pasted text, or a stored
// record shown on the page): never throws, never stops half way, keeps its
// output bounded and tells the same for the same input.
#include "decoder/parser.h"
#include "fuzz_check.h"

namespace {

// The output limit is checked between items; one item may overshoot it.
constexpr qsizetype OUTPUT_BOUND = PARSER_MAX_OUTPUT + 200'000;

void render(const QString &text)
{
    QStringList diag;
    const QString html = str_to_html(text, &diag);
    // Text that begins "N," renders as nothing; every other input shows something.
    FUZZ_CHECK(html.isEmpty() == text.startsWith(QLatin1String("N,")));
    FUZZ_CHECK(html.size() <= OUTPUT_BOUND);
    // Tells the same again; only a time missing from the input is taken from
    // the clock, and its text has a fixed width.
    QStringList diag2;
    FUZZ_CHECK(str_to_html(text, &diag2).size() == html.size());
    FUZZ_CHECK(diag2.size() == diag.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    const QByteArrayView bytes = fuzz::view(data, size);
    // As typed or pasted text.
    render(QString::fromUtf8(bytes.data(), bytes.size()));
    // As a stored record shown on the page.
    render(parser_input_text(bytes));

    // Item by item, as the page walks its input.
    QStringList diag;
    qsizetype at = 0;
    std::optional<qint64> ts;
    while (at < bytes.size()) {
        const ParserItem item = tlv_to_html(bytes.sliced(at), at, nullptr, false, ts, &diag);
        FUZZ_CHECK(item.consumed >= 1 && item.consumed <= bytes.size() - at);
        FUZZ_CHECK(item.html.size() <= OUTPUT_BOUND);
        at += item.consumed;
        ts = item.ts;
    }
    return 0;
}
