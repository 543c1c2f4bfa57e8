/*
 * Turns a glyph name into an icon or pixmap. The static table gives a code point and a font
 * choice, the two registered fonts give the family, and the glyph is then painted as centred text.
 * Names are resolved before an icon engine exists, so a bad name or font throws when the icon is
 * requested and not later during painting. The fonts and the pixmaps need a running
 * QGuiApplication.
 */
#include "glyph_icons.h"

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>

namespace {
struct IconFonts {
    QString fa4_family;
    QString fa5_family;
};

QString load_font(const QString &resource)
{
    QFile f(resource);
    if (!f.open(QIODevice::ReadOnly))
        throw GlyphError(QStringLiteral("Icon font %1 is not built in").arg(resource));
    const int id = QFontDatabase::addApplicationFontFromData(f.readAll());
    // Registration reports failure as id -1; mapping that to an empty list lets one test cover
    // both a rejected font and one without families.
    const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty())
        throw GlyphError(QStringLiteral("Icon font %1 cannot be loaded").arg(resource));
    return families.first();
}

// Registered once per process, on first use (the font database is process-wide).
const IconFonts &icon_fonts()
{
    // Both fonts load together, so a failure of either blocks all glyphs. When load_font throws,
    // the static stays uninitialised and the next call tries again.
    static const IconFonts fonts{load_font(QStringLiteral(":/varnolt-fonts/fontawesome-webfont.ttf")),
                                 load_font(QStringLiteral(":/varnolt-fonts/fa-solid-900.ttf"))};
    return fonts;
}

struct Glyph {
    QString family;
    bool solid;
    QString text;
};

Glyph resolve(const QString &name)
{
    const auto it = glyph_table().constFind(name);
    if (it == glyph_table().constEnd())
        throw GlyphError(QStringLiteral("Unknown icon name: %1").arg(name));
    const IconFonts &f = icon_fonts();
    const char32_t cp = it->code;
    return {it->fa5 ? f.fa5_family : f.fa4_family, it->fa5, QString::fromUcs4(&cp, 1)};
}

void paint_glyph(QPainter *p, const QRect &rect, const Glyph &g, const QColor &color, double scale)
{
    QFont font(g.family);
    // The Solid face is registered with weight 900; asking for the normal weight could make Qt
    // match or synthesise something else.
    if (g.solid)
        font.setWeight(QFont::Black);
    // setPixelSize accepts only values above zero, hence the floor of 1. A height of 16 at scale
    // 0.8 gives 12.8, rounded to 13.
    font.setPixelSize(qMax(1, qRound(rect.height() * scale)));
    // The painter may belong to the widget being drawn, so its font, pen and hints are put back
    // afterwards.
    p->save();
    p->setRenderHint(QPainter::TextAntialiasing);
    p->setFont(font);
    p->setPen(color);
    p->drawText(rect, Qt::AlignCenter, g.text);
    p->restore();
}

class GlyphEngine : public QIconEngine {
public:
    GlyphEngine(Glyph g, QColor color, std::optional<QColor> color_on, double scale)
        : glyph_(std::move(g)), color_(color), color_on_(color_on), scale_(scale)
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        // Disabled is tested last and therefore wins over the checked colour; without a color_on,
        // On and Off look the same.
        QColor c = (state == QIcon::On && color_on_) ? *color_on_ : color_;
        if (mode == QIcon::Disabled)
            c = QColor(150, 150, 150);
        paint_glyph(painter, rect, glyph_, c, scale_);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pm(size);
        // A new QPixmap has undefined content, so it must be cleared before the glyph is drawn
        // over it.
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        return pm;
    }

    // QIcon clones its engine when a shared icon detaches; the copy carries the resolved glyph and
    // needs no new lookup.
    QIconEngine *clone() const override { return new GlyphEngine(*this); }

private:
    Glyph glyph_;
    QColor color_;
    std::optional<QColor> color_on_;
    double scale_;
};
} // namespace

const QHash<QString, GlyphCode> &glyph_table()
{
    // A code alone does not identify a glyph: "fa.times" and "fa5s.times" share 0xf00d and differ
    // only in the font flag.
    static const QHash<QString, GlyphCode> table{
        {QStringLiteral("fa.check"), {false, 0xf00c}},
        {QStringLiteral("fa.cog"), {false, 0xf013}},
        {QStringLiteral("fa.feed"), {false, 0xf09e}},
        {QStringLiteral("fa.globe"), {false, 0xf0ac}},
        {QStringLiteral("fa.minus"), {false, 0xf068}},
        {QStringLiteral("fa.pencil"), {false, 0xf040}},
        {QStringLiteral("fa.plus"), {false, 0xf067}},
        {QStringLiteral("fa.refresh"), {false, 0xf021}},
        {QStringLiteral("fa.send"), {false, 0xf1d8}},
        {QStringLiteral("fa.sign-out"), {false, 0xf08b}},
        {QStringLiteral("fa.sort-numeric-asc"), {false, 0xf162}},
        {QStringLiteral("fa.times"), {false, 0xf00d}},
        {QStringLiteral("fa5s.cloud-download-alt"), {true, 0xf381}},
        {QStringLiteral("fa5s.cloud-upload-alt"), {true, 0xf382}},
        {QStringLiteral("fa5s.code"), {true, 0xf121}},
        {QStringLiteral("fa5s.download"), {true, 0xf019}},
        {QStringLiteral("fa5s.exclamation"), {true, 0xf12a}},
        {QStringLiteral("fa5s.eye"), {true, 0xf06e}},
        {QStringLiteral("fa5s.file-download"), {true, 0xf56d}},
        {QStringLiteral("fa5s.question"), {true, 0xf128}},
        {QStringLiteral("fa5s.times"), {true, 0xf00d}},
        {QStringLiteral("fa5s.trash"), {true, 0xf1f8}},
    };
    return table;
}

QIcon glyph_icon(const QString &name, const QColor &color, double scale, std::optional<QColor> color_on)
{
    // QIcon takes ownership of the engine and deletes it.
    return QIcon(new GlyphEngine(resolve(name), color, color_on, scale));
}

QPixmap glyph_pixmap(const QString &name, const QColor &color, int size, double scale)
{
    const Glyph g = resolve(name);
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paint_glyph(&p, pm.rect(), g, color, scale);
    return pm;
}
