/*
 * Checks how a component's log tag is turned into the label it is filed under, and which text each
 * label writes. The first test feeds rows of an optional tag and the expected label to
 * logLabelFromTag. The second runs kLogLabels through logLabelTag and pins both order and
 * spelling, so adding, renaming or moving a label fails here.
 */
#include "app/utils/log_label.h"

#include "tests/support/test_main.h"

#include <QTest>

using app::LogLabel;

Q_DECLARE_METATYPE(LogLabel)
Q_DECLARE_METATYPE(std::optional<QString>)

class LogLabelTest final : public QObject
{
    Q_OBJECT

private slots:
    void filesComponentTags_data()
    {
        QTest::addColumn<std::optional<QString>>("tag");
        QTest::addColumn<LogLabel>("label");
        // Wraps the tag in an optional because a streamed value must have exactly the type of its
        // column.
        const auto row = [](const char* name, const char* tag, LogLabel label) {
            QTest::newRow(name) << std::optional(QString::fromLatin1(tag)) << label;
        };
        row("VaultStore", "VaultStore", LogLabel::vault);
        row("StorageReport", "StorageReport", LogLabel::vault);
        row("Share", "Share", LogLabel::chat);
        row("ArchiveStore", "ArchiveStore", LogLabel::backup);
        row("qv_status", "qv_status", LogLabel::siteLogin);
        row("SeedClipboard", "SeedClipboard", LogLabel::security);
        row("Passkey", "Passkey", LogLabel::passkey);
        row("WindowsQrScanner", "WindowsQrScanner", LogLabel::media);
        row("UpdateCheck", "UpdateCheck", LogLabel::update);
        row("UpdateInstaller", "UpdateInstaller", LogLabel::update);
        row("StoreUpdate", "StoreUpdate", LogLabel::update);
        // The lookup is exact and goes one way: a label's own tag is no component tag, and
        // "vaultstore" differs from "VaultStore" in case alone, so both fall back to app.
        row("a label's own tag", "vault", LogLabel::app);
        row("another case", "vaultstore", LogLabel::app);
        row("site-login", "site-login", LogLabel::app);
        row("unknown", "Settings", LogLabel::app);
        QTest::newRow("no tag") << std::optional<QString>() << LogLabel::app;
    }
    void filesComponentTags()
    {
        QFETCH(std::optional<QString>, tag);
        QFETCH(LogLabel, label);
        QCOMPARE(app::logLabelFromTag(tag), label);
    }

    void listsTheLabelsInOrder()
    {
        QStringList tags;
        for (LogLabel label : app::kLogLabels) {
            tags << app::logLabelTag(label);
        }
        // "engine" closes the list although no row above leads to it.
        QCOMPARE(tags, QStringList({QStringLiteral("app"), QStringLiteral("vault"), QStringLiteral("chat"),
                                    QStringLiteral("backup"), QStringLiteral("site-login"), QStringLiteral("security"),
                                    QStringLiteral("passkey"), QStringLiteral("media"), QStringLiteral("update"),
                                    QStringLiteral("engine")}));
    }
};

QV_TEST_CLASS(LogLabelTest)
#include "log_label_test.moc"
