/*
 * Checks the functions that turn clipboard content into vault items, one step per slot: which tile
 * the add menu leads with, whether text is a list of links or a file path, how an image is named,
 * what the name field yields and which kind of content wins. The slots call these functions
 * directly, with no window or real clipboard; a ClipboardProbe value stands for what the clipboard
 * holds. They share just the English texts, loaded before the first slot, and the table-driven
 * ones take their rows from the _data slot of the same name.
 */
#include "app/generated/app_localizations.h"
#include "app/generated/catalogue_locale.h"
#include "app/ui/vault/vault_add_menu.h"
#include "app/ui/vault/vault_paste.h"
#include "base/isolate_task.h"
#include "tests/support/await_future.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"

#include <QFile>
#include <QTest>

using app::ClipboardProbe;
using app::VaultDropItem;
using qvtest::await;
using namespace Qt::StringLiterals;

// Lets a probe travel through QVariant, which the QFETCH tables need. The macro has to stand
// outside any namespace, ahead of the first use of the column type.
Q_DECLARE_METATYPE(ClipboardProbe)

class VaultPasteTest final : public QObject
{
    Q_OBJECT

    std::shared_ptr<const app::AppLocalizations> _en;

private slots:
    // Qt Test runs this once, ahead of the other slots. The load is asynchronous, so await blocks
    // until the texts are there for the label checks.
    void initTestCase()
    {
        _en = await(app::detail::AppLocalizationsDelegate().load(app::CatalogueLocale::fromTag(u"en")));
    }

    // The add menu starts with what the clipboard offers, then the kinds, then the folder.
    void addMenuTiles_data()
    {
        QTest::addColumn<ClipboardProbe>("probe");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("firstLabel");
        QTest::newRow("empty clipboard") << ClipboardProbe{} << u"login-password"_s << u"Login"_s;
        QTest::newRow("two files") << ClipboardProbe{.fileCount = 2} << u"__paste__"_s
                                   << u"From clipboard: files (2)"_s;
        QTest::newRow("one file") << ClipboardProbe{.fileCount = 1} << u"__paste__"_s << u"From clipboard: file"_s;
        // A link sets both flags, and hasNamedUri turns the text tile into a link tile.
        QTest::newRow("link text") << ClipboardProbe{.hasText = true, .hasNamedUri = true} << u"__paste__"_s
                                   << u"From clipboard: link"_s;
        QTest::newRow("plain text") << ClipboardProbe{.hasText = true} << u"__paste__"_s << u"From clipboard: text"_s;
        // An image that also counts as one file is offered as an image, not as "file".
        QTest::newRow("image") << ClipboardProbe{.hasImage = true, .fileCount = 1} << u"__paste__"_s
                               << u"From clipboard: image"_s;
    }
    void addMenuTiles()
    {
        QFETCH(ClipboardProbe, probe);
        QFETCH(QString, first);
        QFETCH(QString, firstLabel);
        const QList<app::VaultAddTile> tiles = app::vaultAddMenuTiles(*_en, probe);
        QCOMPARE(tiles.first().action, first);
        if (first != u"__paste__"_s) {
            QCOMPARE(tiles.first().label, app::vaultAddMenuTiles(*_en, {}).first().label);
        } else {
            QCOMPARE(tiles.first().label, firstLabel);
        }
        QStringList last;
        // Counted from the end, because the paste tile at the front shifts the other positions by
        // one.
        for (qsizetype i = tiles.size() - 4; i < tiles.size(); ++i) {
            last << tiles[i].action;
        }
        QCOMPARE(last,
                 (QStringList{u"__file_photo__"_s, u"__file_video__"_s, u"__file_audio__"_s, u"__new_folder__"_s}));
        // Codes and passkeys are not offered in this menu, whatever the clipboard holds.
        for (const app::VaultAddTile& tile : tiles) {
            QVERIFY(tile.action != u"totp"_s && tile.action != u"passkey"_s);
        }
        // The link tile wears the colour of link lists, the text tile the colour of notes.
        if (probe.hasText && !probe.hasImage && probe.fileCount == 0) {
            // The reference menu is built from an empty probe, so no paste tile shifts it: index 5
            // is the link list, index 3 the note.
            QCOMPARE(tiles.first().color, app::vaultAddMenuTiles(*_en, {}).value(probe.hasNamedUri ? 5 : 3).color);
        }
    }

    // Only http and https lines with a host make a link list; any other line makes the text a note.
    void pastedLinks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("links");
        // The empty line is skipped, and the spaces and the carriage return around the second link
        // are cut.
        QTest::newRow("two https lines") << u"https://a.example/x\n\n  https://b.example \r\n"_s << 2;
        // One bad line rejects the whole text, even after two good links.
        QTest::newRow("a line of words") << u"https://a.example\nhttps://b.example\nnot a link"_s << -1;
        QTest::newRow("no host") << u"https://"_s << -1;
        QTest::newRow("other scheme") << u"ftp://a.example"_s << -1;
        QTest::newRow("inner space") << u"https://a.example/a b"_s << -1;
        QTest::newRow("blank") << u"  \n "_s << -1;
    }
    void pastedLinks()
    {
        QFETCH(QString, text);
        QFETCH(int, links);
        const auto found = app::vaultPasteLinks(text);
        // No list becomes -1, which keeps it apart from an empty list with size 0. Blank text must
        // give no list.
        QCOMPARE(found ? static_cast<int>(found->size()) : -1, links);
        if (links == 2) {
            QCOMPARE(found->at(1).url(), u"https://b.example"_s);
        }
    }

    // A path of an existing file is pasted as that file; anything else is text. Read in a worker, as the paste does.
    void pastedPath()
    {
        qvtest::TempDir dir;
        const QString file = dir.write(u"report.pdf"_s, QByteArray("%PDF"));
        // The inner lambda copies the text, so the worker has its own string. await hands the
        // result back to the test thread.
        const auto test = [](const QString& text) {
            return await(base::runInWorker([text]() { return app::vaultPastePathFromText(text); }));
        };
        // Spaces and the line break around a copied path are cut before the file is looked up.
        QCOMPARE(test(u"  "_s + file + u"\n"_s), std::optional(file));
        QCOMPARE(test(dir.filePath(u"missing.pdf"_s)), std::nullopt);
        QCOMPARE(test(dir.path()), std::nullopt); // a folder
        QCOMPARE(test(u"C:\\Users\\a\\report.pdf"_s), std::nullopt);
        QCOMPARE(test(u"\\\\server\\share\\report.pdf"_s), std::nullopt);
        // Two lines are not one path, even when both name an existing file.
        QCOMPARE(test(file + u"\n"_s + file), std::nullopt);
    }

    // The name is built from the time, with day and month padded to two digits and a hyphen
    // between hours and minutes: 14:30 becomes 14-30. From the temporary file just the extension
    // is taken, and a file without one gives a name without a dot.
    void pastedImageName()
    {
        const QDateTime at(QDate(2025, 5, 1), QTime(14, 30));
        QCOMPARE(app::vaultPastedImageName(*_en, u"/tmp/qv/qv-paste-123.png"_s, at), u"Image 01.05.2025 14-30.png"_s);
        QCOMPARE(app::vaultPastedImageName(*_en, u"/tmp/qv/clip"_s, QDateTime(QDate(2025, 2, 3), QTime(9, 5))),
                 u"Image 03.02.2025 09-05"_s);
    }

    // The sheet's name field: the extension stays after it, a blank field keeps the name.
    void sheetName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("saved");
        QTest::newRow("cleared") << u"clip.png"_s << u""_s << u"clip.png"_s;
        QTest::newRow("spaces around") << u"clip.png"_s << u"  holiday "_s << u"holiday.png"_s;
        QTest::newRow("no dot") << u"clip"_s << u"snap"_s << u"snap"_s;
        QTest::newRow("only a leading dot") << u".hidden"_s << u""_s << u".hidden"_s;
    }
    void sheetName()
    {
        QFETCH(QString, name);
        QFETCH(QString, typed);
        QFETCH(QString, saved);
        // The split comes from the original name: clip.png gives the part to edit and the .png
        // that is put back, so "  holiday " ends as holiday.png.
        const app::VaultPasteName split = app::splitVaultPasteName(name);
        const QList<VaultDropItem> result = app::vaultPasteSheetResult({{name, u"/tmp/x"_s}}, true, split, typed);
        QCOMPARE(result.size(), 1);
        QCOMPARE(result.first().name, saved);
        QCOMPARE(result.first().path, u"/tmp/x"_s);
        // Files pass unchanged.
        const QList<VaultDropItem> files{{u"a.txt"_s, u"/a"_s}, {u"b.txt"_s, u"/b"_s}};
        QCOMPARE(app::vaultPasteSheetResult(files, false, {}, u"ignored"_s).size(), 2);
    }

    // With several kinds on the clipboard, an image beats files and files beat text. An empty
    // probe has no target.
    void pasteTarget()
    {
        QCOMPARE(app::vaultPasteTarget({}), std::nullopt);
        QCOMPARE(app::vaultPasteTarget({.hasImage = true, .fileCount = 2}), std::optional(app::VaultPasteKind::image));
        QCOMPARE(app::vaultPasteTarget({.fileCount = 1, .hasText = true}), std::optional(app::VaultPasteKind::files));
        QCOMPARE(app::vaultPasteTarget({.hasText = true}), std::optional(app::VaultPasteKind::text));
    }
};

QV_TEST_CLASS(VaultPasteTest)
#include "vault_paste_test.moc"
