/*
 * Reads and writes the line-based text of checklists and link lists, and derives a display title
 * for a link. Reading is lenient: a line that is no checklist entry becomes an open item, and a
 * link line without a title is taken as a bare URL if it has no inner white space. Writing a
 * checklist normalises it first, so positions refer to the normalised order and not to the lines
 * of the text.
 */
#include "app/models/list_texts.h"

#include "app/models/text_rules.h"

namespace app {

namespace {

// The entry patterns of the stored texts, with ECMAScript semantics.
const QRegularExpression& checklistItemPattern()
{
    // Group 1 is the mark in the box and group 2 the text. The bullet and the space after the box
    // are optional: "* [X]milk" gives "X" and "milk".
    static const QRegularExpression re = ecmaRegex(QStringLiteral(R"(^\s*(?:[-*+]\s+)?\[( |x|X)\]\s?(.*)$)"));
    return re;
}

const QRegularExpression& linkPattern()
{
    // Group 1, the title, may be empty but holds no "]"; group 2, the URL, holds no white space.
    // serializeLinkList rewrites both parts to fit these limits.
    static const QRegularExpression re =
        ecmaRegex(QStringLiteral(R"(^\s*(?:[-*+]\s+)?\[([^\]]*)\]\(\s*(\S+?)\s*\)\s*$)"));
    return re;
}

const QRegularExpression& bareLinkPattern()
{
    static const QRegularExpression re = ecmaRegex(QStringLiteral(R"(^\s*(?:[-*+]\s+)?(\S+)\s*$)"));
    return re;
}

const QRegularExpression& lineBreakRun()
{
    static const QRegularExpression re = ecmaRegex(QStringLiteral(R"(\s*\n\s*)"));
    return re;
}

// Any line terminator with the white space around it. A checklist item must not keep
// one: a line holding "\r", U+2028 or U+2029 inside does not read back as an entry,
// so every save would wrap the item in one more box.
const QRegularExpression& lineTerminatorRun()
{
    static const QRegularExpression re = ecmaRegex(QStringLiteral("\\s*[\\n\\r\u2028\u2029]\\s*"));
    return re;
}

const QRegularExpression& schemePrefix()
{
    static const QRegularExpression re = ecmaRegex(QStringLiteral(R"(^[a-zA-Z][a-zA-Z0-9+.-]*://)"));
    return re;
}

QString oneLine(const QString& text, const QRegularExpression& breaks)
{
    QString out = text;
    out.replace(breaks, QStringLiteral(" "));
    return out;
}

} // namespace

ChecklistItem ChecklistItem::copyWith(const Changes& changes) const
{
    // The test is for presence, not truth, so a given false or an empty text replaces the old
    // value.
    return ChecklistItem(changes.text.value_or(_text), changes.done.value_or(_done));
}

QList<ChecklistItem> parseChecklist(const QString& text)
{
    QList<ChecklistItem> out;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = checklistItemPattern().match(line);
        if (m.hasMatch()) {
            const QString itemText = trimText(m.captured(2));
            if (!itemText.isEmpty()) {
                out.append(ChecklistItem(itemText, m.captured(1) != u" "));
            }
            // An empty entry such as "- [ ]" ends here; otherwise the code below would add its
            // markup as the text of an open item.
            continue;
        }
        const QString t = trimText(line);
        if (!t.isEmpty()) {
            out.append(ChecklistItem(t, false));
        }
    }
    return out;
}

QList<ChecklistItem> normalizeChecklist(const QList<ChecklistItem>& items)
{
    QList<ChecklistItem> open;
    QList<ChecklistItem> done;
    for (const ChecklistItem& item : items) {
        const QString t = trimText(item.text());
        if (!t.isEmpty()) {
            (item.done() ? done : open).append(ChecklistItem(t, item.done()));
        }
    }
    // Both groups keep their incoming order, so normalising a normalised list changes nothing.
    return open + done;
}

QString serializeChecklist(const QList<ChecklistItem>& items)
{
    QStringList lines;
    for (const ChecklistItem& item : normalizeChecklist(items)) {
        const QString box = item.done() ? QStringLiteral("- [x] ") : QStringLiteral("- [ ] ");
        lines.append(box + oneLine(item.text(), lineTerminatorRun()));
    }
    return lines.join(QLatin1Char('\n'));
}

QString toggleChecklistItem(const QString& text, qsizetype index)
{
    // The index counts in this order: for the lines "- [x] a" and "- [ ] b" the list is b, a, so
    // index 0 ticks b. The result is then a, b, both done.
    QList<ChecklistItem> items = normalizeChecklist(parseChecklist(text));
    if (index < 0 || index >= items.size()) {
        return text;
    }
    const ChecklistItem taken = items.takeAt(index);
    const ChecklistItem flipped = taken.copyWith({.done = !taken.done()});
    items = normalizeChecklist(items);
    if (flipped.done()) {
        items.append(flipped);
    } else {
        // The first done item marks the end of the open ones. With no done item the search gives
        // the end of the list, and the unticked item is appended.
        const auto firstDone =
            std::find_if(items.begin(), items.end(), [](const ChecklistItem& i) { return i.done(); });
        items.insert(firstDone - items.begin(), flipped);
    }
    return serializeChecklist(items);
}

QList<LinkItem> parseLinkList(const QString& text)
{
    QList<LinkItem> out;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        // The titled form has to be tried first, because the bare pattern also accepts "[a](b)"
        // and would take the whole of it as the URL.
        if (const QRegularExpressionMatch m = linkPattern().match(line); m.hasMatch()) {
            out.append(LinkItem(m.captured(2), trimText(m.captured(1))));
        } else if (const QRegularExpressionMatch bare = bareLinkPattern().match(line); bare.hasMatch()) {
            out.append(LinkItem(bare.captured(1)));
        }
    }
    return out;
}

QString serializeLinkList(const QList<LinkItem>& items)
{
    QStringList lines;
    for (const LinkItem& item : items) {
        const QString trimmedUrl = trimText(item.url());
        if (trimmedUrl.isEmpty()) {
            continue;
        }
        QString url;
        // White space inside the URL would keep the line from being read back as a link, so "a b"
        // is written as "a%20b". A tab or a no-break space also becomes "%20".
        for (QChar c : trimmedUrl) {
            if (isEcmaSpace(c)) {
                url += QStringLiteral("%20");
            } else {
                url += c;
            }
        }
        QString title = oneLine(item.title(), lineBreakRun());
        // A "]" in the title would end it early on reading, so "a [1]" is stored as "a (1)".
        title.replace(QLatin1Char('['), QLatin1Char('(')).replace(QLatin1Char(']'), QLatin1Char(')'));
        title = trimText(title);
        if (title.isEmpty()) {
            lines.append(QStringLiteral("- ") + url);
        } else {
            lines.append(QStringLiteral("- [") + title + QStringLiteral("](") + url + QLatin1Char(')'));
        }
    }
    return lines.join(QLatin1Char('\n'));
}

std::optional<QString> linkHost(const QString& url)
{
    QString host = trimText(url);
    host.remove(schemePrefix());
    const auto end = std::find_if(host.cbegin(), host.cend(), [](QChar c) {
        return c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#');
    });
    host.truncate(end - host.cbegin());
    const qsizetype at = host.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        host.remove(0, at + 1);
    }
    // The user part is already gone here; it may contain a colon of its own, which would cut the
    // host away.
    const qsizetype colon = host.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        host.truncate(colon);
    }
    if (host.startsWith(u"www.")) {
        host.remove(0, 4);
    }
    return host.isEmpty() ? std::nullopt : std::optional<QString>(host);
}

QString linkDisplayTitle(const LinkItem& item)
{
    if (!item.title().isEmpty()) {
        return item.title();
    }
    return linkHost(item.url()).value_or(item.url());
}

} // namespace app
