/*
 * Checks the way from a 32-byte public key to its bech32 address with the prefix qv, and the way
 * back from text that holds such an address. Keys go in through encodeIdentityAddress, free text
 * goes through parseAddressText, and formatAddressQr writes the link form, with kAddress as the
 * common yardstick. The table-driven tests come in pairs: a function ending in _data fills the
 * rows and its namesake runs once for each row. The tests share only constants and helpers that
 * return new values, so their order does not matter.
 */
#include "app/crypto/address_text.h"
#include "app/crypto/bech32.h"
#include "base/errors.h"
#include "tests/support/test_main.h"

#include <QTest>

#include <optional>

using app::ParsedAddress;

// Lets the optional name travel through a QTest column and QFETCH. The macro specializes a
// template of Qt, so it has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// The address of the key 0x00 0x01 ... 0x1f.
const QString kAddress = QStringLiteral("qv1qqqsyqcyq5rqwzqfpg9scrgwpugpzysnzs23v9ccrydpk8qarc0sr52wdj");
// Returned in place of a message when parsing succeeds. It differs from every expected message
// below, so a text that should fail but parses shows up as a plain mismatch in QCOMPARE.
const QString kNoFailure = QStringLiteral("(no failure)");

QByteArray ascendingKey()
{
    QByteArray key;
    for (int i = 0; i < 32; ++i) {
        key.append(static_cast<char>(i));
    }
    return key;
}

// Only FormatError is turned into text. Another exception type leaves this helper and fails the
// test, so the type of the error is checked along with its message.
QString parseFailureOf(const QString& text)
{
    try {
        (void)app::parseAddressText(text);
    } catch (const base::FormatError& e) {
        return e.message();
    }
    return kNoFailure;
}

// Damages one character and keeps the address well formed. Index 20 of kAddress is g, which
// becomes q; a q there would become p, so the result differs from the input either way. Both
// letters belong to the bech32 alphabet, which is why the parser reports the checksum and not a
// malformed address.
QString withOneCharChanged(const QString& address)
{
    QString changed = address;
    changed[20] = changed[20] == u'q' ? u'p' : u'q';
    return changed;
}

} // namespace

class AddressTextTest final : public QObject
{
    Q_OBJECT

private slots:
    void identityAddress()
    {
        QCOMPARE(app::encodeIdentityAddress(ascendingKey()), kAddress);
        // One byte short, one byte over, nothing at all and twice the size: each length must be
        // refused, not padded or cut to 32.
        for (const int n : {0, 31, 33, 64}) {
            try {
                (void)app::encodeIdentityAddress(QByteArray(n, '\x01'));
                QFAIL("no failure");
            } catch (const base::InvalidArgumentError& e) {
                QCOMPARE(e.message(), QStringLiteral("X25519 public key must be 32 bytes"));
            }
        }
    }

    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<QString>>("name");
        const std::optional<QString> none;
        const QString upper = kAddress.toUpper();

        QTest::newRow("bare") << kAddress << none;
        QTest::newRow("upper case") << upper << none;
        QTest::newRow("link") << QStringLiteral("qv:") + kAddress << none;
        QTest::newRow("link upper") << QStringLiteral("QV:") + upper << none;
        // Blanks are dropped at both ends and also between the link prefix and the address.
        QTest::newRow("blanks around") << QStringLiteral(" \n qv:  ") + kAddress + QStringLiteral("\t ") << none;
        QTest::newRow("byte order mark") << QStringLiteral("\uFEFF") + kAddress << none;
        QTest::newRow("named") << QStringLiteral("Alice <") + kAddress + QStringLiteral(">")
                               << std::optional<QString>(QStringLiteral("Alice"));
        QTest::newRow("named with blanks") << QStringLiteral("  Alice Smith   <  ") + kAddress + QStringLiteral(" >")
                                           << std::optional<QString>(QStringLiteral("Alice Smith"));
        QTest::newRow("named over lines") << QStringLiteral("Ali\nce <") + kAddress + QStringLiteral(">")
                                          << std::optional<QString>(QStringLiteral("Ali\nce"));
        QTest::newRow("brackets only") << QStringLiteral("<") + kAddress + QStringLiteral(">") << none;
        // The link prefix comes off before the name is read, so the name is Bob and not qv:Bob.
        QTest::newRow("named link") << QStringLiteral("qv:Bob <") + kAddress + QStringLiteral(">")
                                    << std::optional<QString>(QStringLiteral("Bob"));
        QTest::newRow("query name") << QStringLiteral("qv:") + kAddress + QStringLiteral("?name=Alice+Smith")
                                    << std::optional<QString>(QStringLiteral("Alice Smith"));
        // The name decodes to a single blank, which counts as no name, and the parameter after it
        // is passed over.
        QTest::newRow("query blank name") << QStringLiteral("qv:") + kAddress + QStringLiteral("?name=%20&v=1") << none;
        // The name need not be the first parameter. The bytes C3 89 are the UTF-8 form of one
        // letter, and %2B gives a real plus sign where a bare + would give a blank.
        QTest::newRow("query utf-8") << QStringLiteral("qv:") + kAddress + QStringLiteral("?v=1&name=%C3%89lan%20%2B1")
                                     << std::optional<QString>(QStringLiteral("\u00C9lan +1"));
        QTest::newRow("query no name") << QStringLiteral("qv:") + kAddress + QStringLiteral("?v=2") << none;
        // The letters zz are no hex pair, so the percent sign stays as written and the name is
        // kept, not dropped.
        QTest::newRow("query bad escape") << kAddress + QStringLiteral("?name=100%zz")
                                          << std::optional<QString>(QStringLiteral("100%zz"));
        QTest::newRow("address before query trimmed") << QStringLiteral("qv: ") + kAddress + QStringLiteral(" ?name=X")
                                                      << std::optional<QString>(QStringLiteral("X"));
        // Found by the token search.
        QTest::newRow("sentence with comma") << QStringLiteral("My address is ") + kAddress + QStringLiteral(", thanks")
                                             << none;
        QTest::newRow("address and word") << kAddress + QStringLiteral(" please") << none;
        // In running text the query ends at the first blank, so the words after Bob do not become
        // part of the name.
        QTest::newRow("link in sentence")
            << QStringLiteral("Add me: qv:") + kAddress + QStringLiteral("?name=Bob and say hi") << std::optional<QString>(
                   QStringLiteral("Bob"));
        QTest::newRow("link at end of sentence")
            << QStringLiteral("see ") + kAddress + QStringLiteral("?name=Bob") << std::optional<QString>(QStringLiteral("Bob"));
        QTest::newRow("share text") << QStringLiteral("Write to me on Quillvane:\n") + upper +
                                           QStringLiteral("\nSent from my desk")
                                    << none;
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<QString>, name);
        const ParsedAddress parsed = app::parseAddressText(text);
        QCOMPARE(parsed.address, kAddress);
        QCOMPARE(parsed.name, name);
    }

    void parseErrors_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        const QString storageId = QStringLiteral("qvs1fa048un7f9rhyz62xjl2p3rn4a5eh7mn3fu26la0sjuktkalhf2q2lsd3r");
        QTest::newRow("empty") << QString() << QStringLiteral("Invalid bech32 address");
        QTest::newRow("empty brackets") << QStringLiteral("Alice <>") << QStringLiteral("Invalid bech32 address");
        QTest::newRow("words") << QStringLiteral("hello world") << QStringLiteral("Invalid bech32 address");
        // An address with another prefix gets a message that names the expected prefix and the one
        // found.
        QTest::newRow("storage id") << storageId << QStringLiteral("Expected HRP qv, got qvs");
        // The whole text fails, and so does the token it holds: the token's error wins.
        QTest::newRow("changed character") << withOneCharChanged(kAddress) << QStringLiteral("Invalid bech32 checksum");
        QTest::newRow("changed in sentence") << QStringLiteral("mine: ") + withOneCharChanged(kAddress) + QStringLiteral(".")
                                             << QStringLiteral("Invalid bech32 checksum");
        QTest::newRow("named changed") << QStringLiteral("Al <") + withOneCharChanged(kAddress) + QStringLiteral(">")
                                       << QStringLiteral("Invalid bech32 checksum");
        QTest::newRow("query on bad address") << QStringLiteral("qv:qv1abc?name=A") << QStringLiteral("Invalid bech32 address");
        // Only three characters follow the separator, fewer than the six of a bech32 checksum, so
        // the token fails as malformed and not by its checksum.
        QTest::newRow("short token") << QStringLiteral("see qv1qqq now") << QStringLiteral("Invalid bech32 address");
        // The Kelvin sign lower-cases to "k", but it is no letter of a token: the
        // token stops before it, and what it holds is no address.
        QTest::newRow("kelvin sign") << QStringLiteral("x ") + kAddress.left(47) + QStringLiteral("\u212A") +
                                            kAddress.mid(48)
                                     << QStringLiteral("Invalid bech32 checksum");
    }

    void parseErrors()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        QCOMPARE(parseFailureOf(text), error);
    }

    void formatQr_data()
    {
        QTest::addColumn<std::optional<QString>>("name");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("no name") << std::optional<QString>() << QString();
        // An empty name, like one of blanks only, leaves out the whole query and not just its
        // value.
        QTest::newRow("empty") << std::optional<QString>(QString()) << QString();
        QTest::newRow("blanks") << std::optional<QString>(QStringLiteral("   ")) << QString();
        QTest::newRow("ampersand") << std::optional<QString>(QStringLiteral("Ann & Bo"))
                                   << QStringLiteral("?name=Ann+%26+Bo");
        QTest::newRow("trimmed") << std::optional<QString>(QStringLiteral("  Ann  ")) << QStringLiteral("?name=Ann");
        QTest::newRow("unreserved") << std::optional<QString>(QStringLiteral("a-b.c_d~e09"))
                                    << QStringLiteral("?name=a-b.c_d~e09");
        // Characters with a meaning of their own in a link are escaped. A literal + has to become
        // %2B, since a bare + reads back as a blank.
        QTest::newRow("reserved") << std::optional<QString>(QStringLiteral("a+b%c?d=e/f#"))
                                  << QStringLiteral("?name=a%2Bb%25c%3Fd%3De%2Ff%23");
        // Escaping works on UTF-8 bytes, not on the UTF-16 units of QString: the accented letter
        // takes two escapes and the emoji, a surrogate pair, takes four.
        QTest::newRow("utf-8") << std::optional<QString>(QStringLiteral("\u00C9lan \U0001F600"))
                               << QStringLiteral("?name=%C3%89lan+%F0%9F%98%80");
    }

    void formatQr()
    {
        QFETCH(std::optional<QString>, name);
        QFETCH(QString, suffix);
        const QString text = app::formatAddressQr(kAddress, name);
        QCOMPARE(text, QStringLiteral("qv:") + kAddress + suffix);
        // What is written reads back.
        const ParsedAddress parsed = app::parseAddressText(text);
        QCOMPARE(parsed.address, kAddress);
        // The expected name follows the writer's rule: trimmed, and none when nothing is left. A
        // name of Ann with blanks around it comes back as Ann, three blanks come back as no name.
        const QString trimmedName = name ? name->trimmed() : QString();
        QCOMPARE(parsed.name, trimmedName.isEmpty() ? std::nullopt : std::optional<QString>(trimmedName));
    }

    // The upper-case address keeps its case behind the lower-case link prefix, and a call without
    // a name writes no query.
    void formatKeepsTheAddressAsGiven()
    {
        QCOMPARE(app::formatAddressQr(kAddress.toUpper()), QStringLiteral("qv:") + kAddress.toUpper());
    }
};

// The .moc include after this is needed because a Q_OBJECT class defined in a .cpp has its
// meta-object code compiled into the same file.
QV_TEST_CLASS(AddressTextTest)
#include "address_text_test.moc"
