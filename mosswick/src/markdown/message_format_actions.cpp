/*
 * Computes the next text and selection for each formatting edit, from the value passed in and
 * without keeping state. Positions are clamped to the text before it is cut, and a selection that
 * is not valid stands for the end of the text. Quotes and headings run through applyLineBlock with
 * a transform for each line, while insertLink builds its markup and hands it to replaceSelection.
 * Edits that need a blank line around them count the line feeds already there and add just the
 * difference.
 */
#include "mosswick/src/markdown/message_format_actions.h"

#include <QStringList>

namespace mosswick {

namespace {

using namespace Qt::StringLiterals;

// The text's size is a legal result, the caret after the last unit. A position of -1 becomes 0, so
// callers that append on an invalid selection must test for it first.
qsizetype clampTo(qsizetype position, const QString& text)
{
    return std::clamp<qsizetype>(position, 0, text.size());
}

// Line feeds that end (or start) a text, counted up to two.
int trailingLineFeeds(QStringView text)
{
    int count = 0;
    for (qsizetype i = text.size() - 1; i >= 0 && count < 2 && text[i] == u'\n'; --i) {
        ++count;
    }
    return count;
}

int leadingLineFeeds(QStringView text)
{
    int count = 0;
    for (qsizetype i = 0; i < text.size() && count < 2 && text[i] == u'\n'; ++i) {
        ++count;
    }
    return count;
}

// Tops a gap up to two line feeds, which make one blank line: a count of 1 adds one more, 2 adds
// none.
QString separatorFor(int lineFeeds)
{
    switch (lineFeeds) {
    case 0:
        return u"\n\n"_s;
    case 1:
        return u"\n"_s;
    default:
        return {};
    }
}

TextEditValue collapsedAt(QString text, qsizetype caret)
{
    return {std::move(text), caret, caret};
}

} // namespace

TextEditValue MessageFormatActions::wrapSelection(const TextEditValue& value, QStringView opening, QStringView closing)
{
    const QString& text = value.text;
    if (!value.isValid()) {
        const qsizetype caret = text.size() + opening.size();
        return collapsedAt(text + opening + closing, caret);
    }
    const qsizetype start = clampTo(value.start(), text);
    const qsizetype end = clampTo(value.end(), text);
    QString result =
        text.left(start) + opening + QStringView(text).mid(start, end - start) + closing + QStringView(text).mid(end);
    // With "**" around "abc" selected from 0 to 3, the caret lands at 3 + 2 + 2 = 7, past the
    // closing marker; a bare caret at 1 moves to 3, between the markers.
    const qsizetype caret = start == end ? start + opening.size() : end + opening.size() + closing.size();
    return collapsedAt(std::move(result), caret);
}

// A range is taken as it stands, not widened to whole lines: quoting "world" in "hello world"
// splits it off below "hello ". The new block comes back selected.
TextEditValue MessageFormatActions::applyLineBlock(const TextEditValue& value, const QString& prefix,
                                                   const LineTransform& transform, bool blankLineIsolation)
{
    const QString& text = value.text;
    qsizetype blockStart = 0;
    qsizetype blockEnd = 0;
    if (value.hasRange()) {
        blockStart = clampTo(value.start(), text);
        blockEnd = clampTo(value.end(), text);
    } else {
        const qsizetype at = clampTo(value.isValid() ? value.extent : text.size(), text);
        // At 0 the search must be skipped, since a start index of -1 makes lastIndexOf search from
        // the end of the text.
        const qsizetype lineFeedBefore = at > 0 ? text.lastIndexOf(u'\n', at - 1) : -1;
        blockStart = lineFeedBefore + 1;
        const qsizetype lineFeedAfter = text.indexOf(u'\n', at);
        blockEnd = lineFeedAfter < 0 ? text.size() : lineFeedAfter;
    }
    const QString block = text.mid(blockStart, blockEnd - blockStart);
    QString newBlock;
    // An empty line takes the prefix with its trailing space, ready for typing; the transforms
    // below would drop that space.
    if (block.isEmpty()) {
        newBlock = prefix;
    } else {
        QStringList lines = block.split(u'\n');
        for (QString& line : lines) {
            line = transform(line);
        }
        newBlock = lines.join(u'\n');
    }
    const QStringView before = QStringView(text).left(blockStart);
    const QStringView after = QStringView(text).mid(blockEnd);
    QString sepBefore;
    QString sepAfter;
    if (blankLineIsolation) {
        sepBefore = separatorForBefore(before);
        sepAfter = separatorForAfter(after);
    } else {
        sepBefore = before.isEmpty() || before.endsWith(u'\n') ? QString() : u"\n"_s;
        sepAfter = after.isEmpty() || after.startsWith(u'\n') ? QString() : u"\n"_s;
    }
    // Quoting "b" in "a\nb" adds one line feed to the one present, so the block "> b" runs from 3
    // to 6.
    const qsizetype newStart = before.size() + sepBefore.size();
    const qsizetype newEnd = newStart + newBlock.size();
    QString result = before + sepBefore + newBlock + sepAfter + after;
    if (block.isEmpty()) {
        return collapsedAt(std::move(result), newEnd);
    }
    return {std::move(result), newStart, newEnd};
}

TextEditValue MessageFormatActions::prependQuote(const TextEditValue& value)
{
    // Empty lines get a bare ">", which keeps the selected paragraphs in one quote.
    return applyLineBlock(value, u"> "_s, [](const QString& line) { return line.isEmpty() ? u">"_s : "> "_L1 + line; });
}

TextEditValue MessageFormatActions::prependHeading(const TextEditValue& value)
{
    // A Markdown heading can directly follow a paragraph line, so a line break is enough and no
    // blank line is added.
    return applyLineBlock(
        value, u"## "_s, [](const QString& line) { return line.isEmpty() ? u"##"_s : "## "_L1 + line; }, false);
}

TextEditValue MessageFormatActions::insertBlock(const TextEditValue& value, const QString& block)
{
    // Returns before the selection is touched, so an empty block deletes nothing.
    if (block.isEmpty()) {
        return value;
    }
    const QString& text = value.text;
    const qsizetype start = value.isValid() ? clampTo(value.start(), text) : text.size();
    const qsizetype end = value.isValid() ? clampTo(value.end(), text) : text.size();
    const QStringView before = QStringView(text).left(start);
    const QStringView after = QStringView(text).mid(end);
    const QString sepBefore = separatorForBefore(before);
    // The caret stops at the end of the block, ahead of the separator that follows it.
    const qsizetype caret = before.size() + sepBefore.size() + block.size();
    return collapsedAt(before + sepBefore + block + separatorForAfter(after) + after, caret);
}

std::optional<TextEditValue> MessageFormatActions::insertLink(const TextEditValue& noted, const QString& label,
                                                              const QString& url)
{
    const QString trimmedUrl = url.trimmed();
    if (trimmedUrl.isEmpty()) {
        return std::nullopt;
    }
    const QString trimmedLabel = label.trimmed();
    const QString link = u'[' + (trimmedLabel.isEmpty() ? trimmedUrl : trimmedLabel) + "]("_L1 + trimmedUrl + u')';
    return replaceSelection(noted, link);
}

TextEditValue MessageFormatActions::replaceSelection(const TextEditValue& value, const QString& inserted)
{
    const QString& text = value.text;
    const qsizetype start = value.isValid() ? clampTo(value.start(), text) : text.size();
    const qsizetype end = value.isValid() ? clampTo(value.end(), text) : text.size();
    return collapsedAt(text.left(start) + inserted + QStringView(text).mid(end), start + inserted.size());
}

QString MessageFormatActions::selectedText(const TextEditValue& value)
{
    if (!value.hasRange()) {
        return {};
    }
    const qsizetype start = clampTo(value.start(), value.text);
    return value.text.mid(start, clampTo(value.end(), value.text) - start);
}

QString MessageFormatActions::separatorForBefore(QStringView before)
{
    // At the very start of the text there is nothing to set apart; without this test, zero line
    // feeds would put a blank line on top.
    return before.isEmpty() ? QString() : separatorFor(trailingLineFeeds(before));
}

QString MessageFormatActions::separatorForAfter(QStringView after)
{
    return after.isEmpty() ? QString() : separatorFor(leadingLineFeeds(after));
}

} // namespace mosswick
