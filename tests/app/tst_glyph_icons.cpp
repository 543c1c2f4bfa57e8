// Glyph icons: the code-point table checked against the fonts' own style sheets, and
// the drawn icons in their colours.
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QtTest>

#include "app/glyph_icons.h"

namespace {
// Glyph name to code point, from Font Awesome's CSS (".fa-x:before, .fa-y:before {
// content: "\f09e"; }" lists aliases before one content rule).
QHash<QString, char32_t> css_code_points(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QString css = QString::fromUtf8(f.readAll());
    QHash<QString, char32_t> map;
    static const QRegularExpression rule(QStringLiteral("([^{}]*)\\{\\s*content:\\s*\"\\\\([0-9a-fA-F]+)\";?\\s*\\}"));
    static const QRegularExpression sel(QStringLiteral("\\.fa-([a-z0-9-]+):before"));
    for (auto m = rule.globalMatch(css); m.hasNext();) {
        const auto r = m.next();
        const char32_t cp = char32_t(r.captured(2).toUInt(nullptr, 16));
        for (auto s = sel.globalMatch(r.captured(1)); s.hasNext();)
            map.insert(s.next().captured(1), cp);
    }
    return map;
}

// Share of pixels near `c` among the drawn (non-transparent) ones.
double colour_share(const QImage &img, const QColor &c)
{
    int drawn = 0, match = 0;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const QColor p = img.pixelColor(x, y);
            if (p.alpha() < 200)
                continue;
            ++drawn;
            if (qAbs(p.red() - c.red()) < 8 && qAbs(p.green() - c.green()) < 8 && qAbs(p.blue() - c.blue()) < 8)
                ++match;
        }
    }
    return drawn ? double(match) / drawn : 0.0;
}
} // namespace

class TstGlyphIcons : public QObject {
    Q_OBJECT
    QHash<QString, char32_t> fa4, fa5;

private Q_SLOTS:
    void initTestCase()
    {
        fa4 = css_code_points(QStringLiteral(VARNOLT_FA4_CSS));
        fa5 = css_code_points(QStringLiteral(VARNOLT_FA5_CSS));
        QVERIFY2(fa4.size() > 500, "Font Awesome 4.7 CSS not read");
        QVERIFY2(fa5.size() > 500, "Font Awesome 5 CSS not read");
    }

    void code_points_data()
    {
        QTest::addColumn<QString>("name");
        for (auto it = glyph_table().cbegin(); it != glyph_table().cend(); ++it)
            QTest::newRow(qPrintable(it.key())) << it.key();
    }
    void code_points()
    {
        QFETCH(QString, name);
        const GlyphCode g = glyph_table().value(name);
        const QString prefix = g.fa5 ? QStringLiteral("fa5s.") : QStringLiteral("fa.");
        QVERIFY(name.startsWith(prefix));
        const QString css_name = name.mid(prefix.size());
        const auto &css = g.fa5 ? fa5 : fa4;
        QVERIFY2(css.contains(css_name), qPrintable(css_name));
        QCOMPARE(quint32(g.code), quint32(css.value(css_name)));
    }

    void names_the_program_uses()
    {
        const QStringList used{"fa.plus", "fa.minus", "fa.sort-numeric-asc", "fa.pencil", "fa.refresh",
                               "fa.sign-out", "fa.feed", "fa.cog", "fa.send", "fa.globe", "fa5s.code",
                               "fa5s.download", "fa.check", "fa.times", "fa5s.cloud-upload-alt",
                               "fa5s.exclamation", "fa5s.question", "fa5s.times", "fa5s.cloud-download-alt",
                               "fa5s.file-download", "fa5s.trash", "fa5s.eye"};
        for (const QString &n : used)
            QVERIFY2(glyph_table().contains(n), qPrintable(n));
    }

    void draws_in_colour_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("4.7") << "fa.check";
        QTest::newRow("5 solid") << "fa5s.trash";
    }
    void draws_in_colour()
    {
        QFETCH(QString, name);
        const QColor green(39, 174, 60);
        const QImage img = glyph_pixmap(name, green, 24).toImage();
        QCOMPARE(img.size(), QSize(24, 24));
        QVERIFY(colour_share(img, green) > 0.8);
        // something is drawn, but not the whole square
        int opaque = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x)
                opaque += img.pixelColor(x, y).alpha() > 200;
        QVERIFY(opaque > 20 && opaque < 24 * 24);
    }

    void on_colour_while_checked()
    {
        const QColor gray(44, 62, 80), blue(0, 125, 255);
        const QIcon icon = glyph_icon("fa.cog", gray, 1.25, blue);
        QVERIFY(colour_share(icon.pixmap(32, QIcon::Normal, QIcon::Off).toImage(), gray) > 0.8);
        QVERIFY(colour_share(icon.pixmap(32, QIcon::Normal, QIcon::On).toImage(), blue) > 0.8);
        // without an "on" colour the checked state keeps the normal one
        const QIcon plain = glyph_icon("fa.sign-out", gray, 1.25);
        QVERIFY(colour_share(plain.pixmap(32, QIcon::Normal, QIcon::On).toImage(), gray) > 0.8);
    }

    void scale_sets_glyph_size()
    {
        auto height = [](const QImage &img) {
            int top = img.height(), bottom = -1;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    if (img.pixelColor(x, y).alpha() > 100) {
                        top = qMin(top, y);
                        bottom = qMax(bottom, y);
                    }
            return bottom - top + 1;
        };
        const int small = height(glyph_pixmap("fa.plus", Qt::black, 64, 0.5).toImage());
        const int large = height(glyph_pixmap("fa.plus", Qt::black, 64, 1.0).toImage());
        QVERIFY(large > small * 3 / 2);
    }

    void unknown_name()
    {
        QVERIFY_THROWS_EXCEPTION(GlyphError, glyph_icon("fa.no-such-glyph", Qt::black));
        QVERIFY_THROWS_EXCEPTION(GlyphError, glyph_pixmap("mdi.check", Qt::black, 16));
    }
};

QTEST_MAIN(TstGlyphIcons)
#include "tst_glyph_icons.moc"
