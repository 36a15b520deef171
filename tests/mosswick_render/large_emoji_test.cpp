/*
 * Emoji sizing is checked from a table of texts, and the bubble's entry animation is checked
 * twice: first as a pure function of elapsed time, then on a live widget. The sizing rows pass
 * through both the jumbo test and the font size function, so the two answers are pinned side by
 * side. The widget test follows one animation through creation, hiding, showing and its end, and
 * each step relies on the state left by the one before.
 */
#include "mosswick/src/emoji/bubble_appear_animation.h"
#include "mosswick/src/emoji/large_emoji.h"
#include "tests/support/test_main.h"

#include <QLabel>
#include <QTest>
#include <QVariantAnimation>

using mosswick::BubbleAppearAnimation;

class LargeEmojiTest final : public QObject
{
    Q_OBJECT

private slots:
    void sizing_data()
    {
        // Column names and types have to match the QFETCH calls in sizing(), which Qt Test runs
        // once for each row.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("jumbo");
        QTest::addColumn<double>("size");
        const QString smile = QStringLiteral("\U0001F600");
        const QString heart = QStringLiteral("\u2764\uFE0F");
        // Four people joined by three zero width joiners take 11 UTF-16 units but are expected to
        // size as one emoji.
        const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
        const QString flag = QStringLiteral("\U0001F1FA\U0001F1E6");
        const QString thumbDark = QStringLiteral("\U0001F44D\U0001F3FF");
        const QString keycap = QStringLiteral("1\uFE0F\u20E3");
        const QString subdivisionFlag = QStringLiteral("\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067"
                                                       "\U000E007F");
        QTest::newRow("one") << smile << true << 56.0;
        QTest::newRow("two") << smile + heart << true << 44.0;
        QTest::newRow("three") << smile + smile + smile << true << 36.0;
        QTest::newRow("four") << smile.repeated(4) << false << 36.0;
        // An inner blank counts towards the size, so emoji, blank, emoji makes three units and 36,
        // while the blanks around the padded text do not count.
        QTest::newRow("two with a space") << smile + u' ' + smile << true << 36.0;
        QTest::newRow("padded") << QStringLiteral("  ") + smile + QStringLiteral("\n") << true << 56.0;
        // The size is checked even where jumbo is false: nothing to count gives the one-emoji size
        // of 56.
        QTest::newRow("empty") << QString() << false << 56.0;
        QTest::newRow("blanks") << QStringLiteral(" \t\n") << false << 56.0;
        QTest::newRow("then a letter") << smile + u'a' << false << 44.0;
        QTest::newRow("variation selector") << heart << true << 56.0;
        QTest::newRow("family") << family << true << 56.0;
        QTest::newRow("flag") << flag << true << 56.0;
        QTest::newRow("two flags") << flag + flag << true << 44.0;
        QTest::newRow("skin tone") << thumbDark << true << 56.0;
        QTest::newRow("tag sequence flag") << subdivisionFlag << true << 56.0;
        // A keycap starts with an ordinary digit and is not jumbo, although it draws as one
        // symbol.
        QTest::newRow("keycap") << keycap << false << 56.0;
        QTest::newRow("copyright") << QStringLiteral("\u00A9") << false << 56.0;
        QTest::newRow("trade mark") << QStringLiteral("\u2122") << true << 56.0;
        QTest::newRow("digit") << QStringLiteral("7") << false << 56.0;
        QTest::newRow("emoji and text") << smile + QStringLiteral(" ok") << false << 36.0;
    }

    void sizing()
    {
        QFETCH(QString, text);
        QFETCH(bool, jumbo);
        QFETCH(double, size);
        QCOMPARE(mosswick::isJumboEmojiText(text), jumbo);
        QCOMPARE(mosswick::jumboEmojiFontSize(text), size);
    }

    void entryFrames()
    {
        const auto start = BubbleAppearAnimation::frameAt(0);
        // QCOMPARE on doubles is fuzzy, but against 0.0 it accepts only an exact zero.
        QCOMPARE(start.opacity, 0.0);
        QCOMPARE(start.offsetY, 16.0);
        QCOMPARE(start.scale, 0.4);
        // Fully opaque from 60 % of the time (228 ms) on, growing past full size before it settles.
        QCOMPARE(BubbleAppearAnimation::frameAt(228.0 / 380).opacity, 1.0);
        QVERIFY(BubbleAppearAnimation::frameAt(0.3).opacity < 1.0);
        QVERIFY(BubbleAppearAnimation::frameAt(0.7).scale > 1.0);
        const auto end = BubbleAppearAnimation::frameAt(1);
        QCOMPARE(end.opacity, 1.0);
        QCOMPARE(end.offsetY, 0.0);
        QCOMPARE(end.scale, 1.0);
    }

    void playsOnceFromCreation()
    {
        // The label has no parent yet; the bubble adopts it and so deletes it too.
        auto* label = new QLabel(QStringLiteral("hi"));
        BubbleAppearAnimation bubble(label, Qt::AlignBottom | Qt::AlignRight);
        QCOMPARE(bubble.child(), label);
        QCOMPARE(label->parentWidget(), &bubble);
        // Running before anything is shown: the start belongs to construction, not to the first
        // show.
        QCOMPARE(bubble.animation().state(), QAbstractAnimation::Running);
        QCOMPARE(bubble.animation().duration(), 380);
        QWidget window;
        bubble.setParent(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.hide();
        // Hiding an ancestor pauses the animation instead of ending it, so showing the window
        // again resumes it.
        QCOMPARE(bubble.animation().state(), QAbstractAnimation::Paused);
        window.show();
        QCOMPARE(bubble.animation().state(), QAbstractAnimation::Running);
        // Both objects live on the stack and the window is destroyed first, so the bubble has to
        // leave it or the window would delete it as a child.
        bubble.setParent(nullptr);
        bubble.animation().setCurrentTime(228);
        QCOMPARE(bubble.currentFrame().opacity, 1.0);
        // Reaching the full duration stops a QVariantAnimation at once, with no waiting for real
        // time.
        bubble.animation().setCurrentTime(380);
        QCOMPARE(bubble.animation().state(), QAbstractAnimation::Stopped);
        QCOMPARE(bubble.currentFrame().scale, 1.0);
        QCOMPARE(bubble.currentFrame().offsetY, 0.0);
        // Shown again later (a rebuild), it stays finished.
        bubble.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bubble));
        QCOMPARE(bubble.animation().state(), QAbstractAnimation::Stopped);
        QVERIFY(!bubble.grab().isNull());
    }
};

QV_TEST_CLASS(LargeEmojiTest)
#include "large_emoji_test.moc"
