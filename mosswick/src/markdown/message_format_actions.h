#pragma once

#include <QString>
#include <QStringView>

#include <algorithm>
#include <functional>
#include <optional>

namespace mosswick {

// A text field's text with its selection (base and extent in UTF-16 units; -1 for
// none). Setting both is one change of the field.
struct TextEditValue
{
    QString text;
    qsizetype base = -1;
    qsizetype extent = -1;

    [[nodiscard]] bool isValid() const noexcept { return base >= 0 && extent >= 0; }
    [[nodiscard]] bool isCollapsed() const noexcept { return isValid() && base == extent; }
    // A valid selection of at least one unit.
    [[nodiscard]] bool hasRange() const noexcept { return isValid() && base != extent; }
    [[nodiscard]] qsizetype start() const noexcept { return std::min(base, extent); }
    [[nodiscard]] qsizetype end() const noexcept { return std::max(base, extent); }
    friend bool operator==(const TextEditValue&, const TextEditValue&) = default;
};

// The edit actions of the format toolbar, as functions from one value to the next.
class MessageFormatActions final
{
public:
    using LineTransform = std::function<QString(const QString& line)>;

    // The selection between the markers, the caret between them, or both markers
    // appended with the caret between them. Applying twice wraps twice.
    [[nodiscard]] static TextEditValue wrapSelection(const TextEditValue& value, QStringView opening,
                                                     QStringView closing);
    // "> " before each line of the selection (or of the caret's line), as a paragraph of its own.
    [[nodiscard]] static TextEditValue prependQuote(const TextEditValue& value);
    // "## " before each line of the selection (or of the caret's line), on a line of its own.
    [[nodiscard]] static TextEditValue prependHeading(const TextEditValue& value);
    // The block in place of the selection (or at the end), set apart by blank lines.
    [[nodiscard]] static TextEditValue insertBlock(const TextEditValue& value, const QString& block);
    // The link "[label](url)" (label and url trimmed; the url as label when the label is
    // empty) in place of the noted selection or appended; none for an empty url.
    [[nodiscard]] static std::optional<TextEditValue> insertLink(const TextEditValue& noted, const QString& label,
                                                                 const QString& url);
    // The text in place of the selection (a caret inserts; no selection appends), the
    // caret right after it.
    [[nodiscard]] static TextEditValue replaceSelection(const TextEditValue& value, const QString& inserted);
    // The initial label of the link prompt: the selected text, or empty.
    [[nodiscard]] static QString selectedText(const TextEditValue& value);

    [[nodiscard]] static TextEditValue applyLineBlock(const TextEditValue& value, const QString& prefix,
                                                      const LineTransform& transform, bool blankLineIsolation = true);
    [[nodiscard]] static QString separatorForBefore(QStringView before);
    [[nodiscard]] static QString separatorForAfter(QStringView after);
};

} // namespace mosswick
