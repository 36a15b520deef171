/*
 * Checks the kit's input fields: how a search query splits a text into marked and plain pieces,
 * which border a field draws for its error and focus state, and how the search and title fields
 * react to typing and clicks. Expected colours are read from the theme in use, so the tests hold
 * for any palette. Apart from the splitting, which is a plain function, the tests put real widgets
 * into a test window and let events run before reading sizes or visibility.
 */
#include "mosswick/src/app_bar_fields.h"
#include "mosswick/src/input_decoration.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/theme.h"
#include "tests/mosswick/kit_test_window.h"
#include "tests/support/test_main.h"

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

using namespace mosswick;
using namespace Qt::Literals::StringLiterals;
using qvtest::KitWindow;

using Pieces = QList<HighlightPiece>;
Q_DECLARE_METATYPE(Pieces)

class KitFieldsTest final : public QObject
{
    Q_OBJECT

private slots:
    // A piece is a start, a length and whether it is marked. Together the pieces cover the text in
    // order, without gaps.
    void highlight_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("query");
        QTest::addColumn<Pieces>("pieces");
        QTest::newRow("empty query") << u"Alice"_s << QString() << Pieces{{0, 5, false}};
        // The query is trimmed first, so blanks alone count as no query and do not mark spaces in
        // the text.
        QTest::newRow("blank query") << u"Alice"_s << u"   "_s << Pieces{{0, 5, false}};
        // Trimmed to "BOB", the query matches at 0 and at 8. The plain piece between starts at 3
        // and has length 5: " and " with both spaces.
        QTest::newRow("capitals match every case")
            << u"Bob and BOB"_s << u" BOB "_s << Pieces{{0, 3, true}, {3, 5, false}, {8, 3, true}};
        // No plain piece of length zero follows a match that ends the text.
        QTest::newRow("match at the very end") << u"hello"_s << u"llo"_s << Pieces{{0, 2, false}, {2, 3, true}};
        QTest::newRow("whole text") << u"Hi"_s << u"hi"_s << Pieces{{0, 2, true}};
        QTest::newRow("no match") << u"Carol"_s << u"x"_s << Pieces{{0, 5, false}};
        // U+0130 widens when lower-cased: shown plain rather than with shifted marks.
        QTest::newRow("widening letter") << u"\u0130stanbul"_s << u"stan"_s << Pieces{{0, 8, false}};
        // An empty text gives an empty list, not one piece of length zero.
        QTest::newRow("empty text") << QString() << u"a"_s << Pieces{};
    }
    void highlight()
    {
        QFETCH(QString, text);
        QFETCH(QString, query);
        QFETCH(Pieces, pieces);
        QCOMPARE(highlightPieces(text, query), pieces);
    }

    // An error outranks focus: both error rows expect the same colour and the same width of 1.0,
    // while focus alone changes the colour and leaves the width at 0.5.
    void decorationSides_data()
    {
        QTest::addColumn<bool>("hasError");
        QTest::addColumn<bool>("focused");
        QTest::addColumn<double>("width");
        QTest::addColumn<QString>("role"); // outline, primary, error
        QTest::newRow("resting") << false << false << 0.5 << u"outline"_s;
        QTest::newRow("focused") << false << true << 0.5 << u"primary"_s;
        QTest::newRow("error") << true << false << 1.0 << u"error"_s;
        QTest::newRow("error with focus") << true << true << 1.0 << u"error"_s;
    }
    void decorationSides()
    {
        QFETCH(bool, hasError);
        QFETCH(bool, focused);
        QFETCH(double, width);
        QFETCH(QString, role);
        KitWindow w(400);
        w.widget->activateWindow();
        // A widget gets the keyboard focus only in an active window, so without this wait the
        // focused rows could fail by chance.
        QVERIFY(QTest::qWaitForWindowActive(w.widget.get()));
        auto* edit = new QLineEdit;
        auto* field = new DecoratedField(edit, [hasError](const QWidget* c) {
            FormFieldDecorationOptions o;
            o.hasError = hasError;
            return appFormFieldDecoration(c, o);
        });
        // Gives the resting rows somewhere else to put the focus, so that the tested field surely
        // does not have it.
        auto* other = new QLineEdit;
        auto* layout = w.layout();
        layout->addWidget(field);
        layout->addWidget(other);
        QCoreApplication::processEvents();
        (focused ? edit : other)->setFocus();
        QCOMPARE(field->isFocused(), focused);
        const ColorScheme& s = AppTheme::of(field).colorScheme;
        const QColor expected = role == u"outline"_s   ? QColor::fromRgba(s.outlineVariant)
                                : role == u"primary"_s ? AppColors::primaryOf(field)
                                                       : QColor::fromRgba(s.error);
        QCOMPARE(field->activeBorder(), (BorderSide{width, expected}));
        QCOMPARE(field->decoration().fillColor, ListColors::item(field));
    }

    // An outline colour of zero counts as not set; the border then takes the onSurface colour at
    // the usual resting width.
    void restingSideFallsBackWithoutOutlineVariant()
    {
        KitWindow w(400);
        AppTheme theme = buildAppTheme(Brightness::dark);
        theme.colorScheme.outlineVariant = 0;
        // The changed theme goes into both places and the brightness is fixed, so the system's
        // light or dark setting cannot bring in an unchanged one.
        KitContext::of(w.widget.get()).theme().setThemes(theme, theme);
        KitContext::of(w.widget.get()).theme().setBrightness(Brightness::dark, false);
        QCOMPARE(inputFieldBorderSide(w.widget.get()),
                 (BorderSide{0.5, QColor::fromRgba(theme.colorScheme.onSurface)}));
    }

    void searchFieldClearButton()
    {
        KitWindow w(400);
        int cleared = 0;
        auto* edit = new QLineEdit;
        // QVERIFY in a lambda leaves just the lambda. A failure here therefore also skips the
        // count, and the comparison of cleared below fails too.
        auto* field = appSearchField(edit, u"Search"_s, u"Clear"_s, [&cleared, edit] {
            // The field is already empty when the callback runs.
            QVERIFY(edit->text().isEmpty());
            ++cleared;
        });
        auto* layout = w.layout();
        layout->addWidget(field);
        QCoreApplication::processEvents();
        QWidget* clear = field->suffix();
        QCOMPARE(clear->accessibleName(), u"Clear"_s);
        QVERIFY(!clear->isVisible());
        edit->setText(u"ali"_s);
        QVERIFY(clear->isVisible());
        // Holds when the prefix is at least 24 by 24: a size of 30 by 24 expands to itself, while
        // 20 by 24 would become 24 by 24 and differ.
        QCOMPARE(field->prefix()->size(), QSize(24, 24).expandedTo(field->prefix()->size()));
        QTest::mouseClick(clear, Qt::LeftButton);
        QCOMPARE(cleared, 1);
        QVERIFY(!clear->isVisible());
        QCOMPARE(field->decoration().borderRadius, 24.0);
        QVERIFY(field->decoration().isDense);
    }

    // The placeholder is what shows in an empty title, so it takes the error colour along with the
    // border. The border keeps its width of 0.5 here, unlike the form fields above.
    void titleFieldMarksAMissingTitle()
    {
        KitWindow w(400);
        QString submitted;
        AppBarTitleField::Options o;
        o.hint = u"Title"_s;
        o.onSubmitted = [&submitted](const QString& t) { submitted = t; };
        auto* title = new AppBarTitleField(o);
        auto* layout = w.layout();
        layout->addWidget(title);
        QCoreApplication::processEvents();
        const ColorScheme& s = AppTheme::of(title).colorScheme;
        QCOMPARE(title->lineEdit()->palette().color(QPalette::PlaceholderText), AppTheme::of(title).hintColor);
        title->setHasError(true);
        QCOMPARE(title->lineEdit()->palette().color(QPalette::PlaceholderText), QColor::fromRgba(s.error));
        QCOMPARE(title->field()->activeBorder(), (BorderSide{0.5, QColor::fromRgba(s.error)}));
        // The error is still set while typing, and Return must hand over the title all the same.
        QTest::keyClicks(title->lineEdit(), u"Bank"_s);
        QTest::keyClick(title->lineEdit(), Qt::Key_Return);
        QCOMPARE(submitted, u"Bank"_s);
    }

    void highlightedTextCutsAtItsLines()
    {
        KitWindow w(200);
        auto* text = buildHighlightedText(QString(u"word "_s).repeated(60), u"wor"_s, [](const QWidget* c) {
            return AppTheme::of(c).textTheme.bodyMedium;
        }, 2);
        auto* layout = w.layout();
        layout->addWidget(text);
        QCoreApplication::processEvents();
        const double line = AppTheme::of(text).textTheme.bodyMedium.lineHeight();
        // Sixty words need far more than two lines at this width, so the height is that of the
        // limit, rounded up to whole pixels so that the second line is not clipped.
        QCOMPARE(text->heightForWidth(180), static_cast<int>(std::ceil(2 * line)));
        // Each of the 60 words gives a marked "wor" and a plain "d ", 120 pieces in all. The
        // pieces cover the whole text, including what the line limit hides.
        QCOMPARE(text->pieces().size(), 120);
        // Painting the cut text touches only the text's own pieces.
        QVERIFY(!text->grab().isNull());
    }
};

QV_TEST_CLASS(KitFieldsTest)
#include "kit_fields_test.moc"
