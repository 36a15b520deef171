/*
 * Tests three separate helpers: the flash that marks an item, the links inside formatted message
 * text and the choice of icon candidates for a vault record. The curve functions and the
 * candidates are compared as plain values. The highlight and the links need a ScreenWindow, which
 * records launched addresses and shows through its depth whether a question was opened.
 */
#include "app/ui/flash_highlight.h"
#include "app/ui/markdown_text.h"
#include "app/ui/vault_service_candidates.h"
#include "mosswick/src/service_icons.h"
#include "tests/app_ui/screen_fixture.h"
#include "tests/support/test_main.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const mosswick::TextRun* findLink(const mosswick::TextRun& run)
{
    // Searches depth first, a run before its children. The result points into the given tree, so
    // the tree must be kept in a variable for as long as the link is used.
    if (!run.link.isEmpty()) {
        return &run;
    }
    for (const auto& child : run.children) {
        if (const auto* found = findLink(child)) {
            return found;
        }
    }
    return nullptr;
}

app::VaultRecord record(const QString& kind, const QString& title, app::VaultFieldMap fields)
{
    app::VaultRecord::Init init;
    init.id = u"r1"_s;
    init.kind = kind;
    init.title = title;
    init.fields = std::move(fields);
    return app::VaultRecord(init);
}

} // namespace

class HighlightAndTextTest final : public QObject
{
    Q_OBJECT

private slots:
    void flashCurve()
    {
        // Progress goes from 0 to 1. The fill fades from 0.35 to nothing, the ring rises until 0.1
        // and then falls, and the pulse peaks at 0.125, is back at 1.0 by 0.25 and rests there.
        QCOMPARE(app::flashFillAlpha(0), 0.35);
        QCOMPARE(app::flashFillAlpha(1), 0.0);
        QCOMPARE(app::flashRingIntensity(0), 0.0);
        QCOMPARE(app::flashRingIntensity(0.1), 1.0); // full at the end of the rise
        QCOMPARE(app::flashRingIntensity(1), 0.0);
        QCOMPARE(app::flashPulseScale(0.125), 1.07);
        QCOMPARE(app::flashPulseScale(0.25), 1.0);
        QCOMPARE(app::flashPulseScale(0.6), 1.0);
    }

    void aNewTokenRestartsTheHighlight()
    {
        qvtest::ScreenWindow w; // animations off: a highlight ends at once
        auto* flash = new app::FlashHighlight(new QWidget, {.ring = true, .token = 1});
        w.layout()->addWidget(flash);
        QTRY_COMPARE_WITH_TIMEOUT(flash->value(), 1.0, 5000);
        // Switched on only after the first highlight has ended, so that a restart can be seen as a
        // value below 1.0.
        mosswick::KitContext::of(w.widget.get()).setDisableAnimations(false);
        flash->setToken(1);
        QCOMPARE(flash->value(), 1.0); // the same token: nothing
        flash->setToken(2);
        QVERIFY(flash->value() < 1.0);
        QTRY_COMPARE_WITH_TIMEOUT(flash->value(), 1.0, 5000);
    }

    void aLinkInAMessageGoesThroughTheForeignLinkGate()
    {
        qvtest::ScreenWindow w;
        const auto web = app::markdownTextSpan(w.widget.get(), u"see [site](https://example.com)"_s, {}, Qt::black);
        const auto* link = findLink(web);
        QVERIFY(link && link->isTappable());
        link->onTap();
        QCOMPARE(w.launched, QStringList{u"https://example.com"_s});
        const auto share = app::markdownTextSpan(w.widget.get(), u"[files](smb://x)"_s, {}, Qt::black);
        findLink(share)->onTap();
        // The count stays at 1 from the web link, and depth 2 is the open question.
        QCOMPARE(w.launched.size(), 1); // asked first
        QCOMPARE(w.root().depth(), 2);
    }

    void serviceCandidates()
    {
        using mosswick::ServiceIcons;
        const auto passkey = record(u"passkey"_s, u"Shop"_s, {{u"rpId"_s, u"login.shop.example"_s}});
        // The order matters: candidates from the host come before those from the title.
        QCOMPARE(app::vaultServiceCandidates(passkey),
                 ServiceIcons::hostCandidates(u"login.shop.example"_s) + ServiceIcons::titleCandidates(u"Shop"_s));
        // A title of blanks adds no candidates, so only the issuer counts.
        const auto totp = record(u"totp"_s, u"  "_s, {{u"issuer"_s, u"Example"_s}});
        QCOMPARE(app::vaultServiceCandidates(totp), ServiceIcons::issuerCandidates(u"Example"_s));
        // The `site` field of a note is ignored, even though it looks like a host.
        const auto note = record(u"text-note"_s, u"Bank notes"_s, {{u"site"_s, u"bank.example"_s}});
        QCOMPARE(app::vaultServiceCandidates(note), ServiceIcons::titleCandidates(u"Bank notes"_s));
    }
};

QV_TEST_CLASS(HighlightAndTextTest)
#include "highlight_and_text_test.moc"
