#pragma once

#include "base/errors.h"

#include <QList>
#include <QPair>
#include <QString>

#include <vector>

namespace mosswick {

// The parser could not read a text (too large for it, or it failed to start).
// Callers fall back to showing the text unformatted. (Written out: QV_DECLARE_ERROR
// takes only an unqualified base.)
class MarkdownParseError : public base::FormatError
{
public:
    using base::FormatError::FormatError;
    void raise() const override { throw *this; }
    [[nodiscard]] MarkdownParseError* clone() const override { return new MarkdownParseError(*this); }
};

// One node of a parsed message: a text node (empty tag) or an element named after
// the tag of the reference HTML rendering ("p", "em", "a", "li", ...).
//
// Text of text nodes and the "alt" of images are HTML-escaped (&, <, > and ");
// consumers undo that with MessageMarkdown::unescapeHtml. Link and image
// destinations ("href", "src") and titles are plain.
struct MarkdownNode final
{
    QString tag;
    QString text;
    // In the order the element got them.
    QList<QPair<QString, QString>> attributes;
    std::vector<MarkdownNode> children;

    [[nodiscard]] static MarkdownNode makeText(QString text);
    [[nodiscard]] static MarkdownNode makeElement(QString tag, QList<QPair<QString, QString>> attributes = {});

    [[nodiscard]] bool isText() const noexcept { return tag.isEmpty(); }
    [[nodiscard]] bool isElement(QStringView name) const noexcept { return !tag.isEmpty() && tag == name; }
    [[nodiscard]] bool hasAttribute(QStringView name) const noexcept;
    // Empty when absent.
    [[nodiscard]] QString attribute(QStringView name) const;
    // The texts of this node and all its descendants, in order, still escaped.
    [[nodiscard]] QString textContent() const;

    friend bool operator==(const MarkdownNode&, const MarkdownNode&) = default;
};

using MarkdownNodes = std::vector<MarkdownNode>;

// The markdown dialect of messages, vault notes and markdown fields: CommonMark with
// tables, task items and strikethrough, plus underline (++u++) and a literal lone
// list marker. Stateless; safe to call from any thread.
class MessageMarkdown final
{
public:
    MessageMarkdown() = delete;

    // Elements nested deeper than this are not built: their content becomes one text
    // node in the element at this depth, so a hostile message cannot exhaust the
    // stack of anything that walks the tree.
    static constexpr int kMaxNestingDepth = 32;
    // Larger texts are refused (the parser aborts the process near 1 GiB).
    static constexpr qsizetype kMaxSourceBytes = 64 * 1024 * 1024;

    // The parse tree of a text. Throws MarkdownParseError.
    [[nodiscard]] static MarkdownNodes parse(const QString& text);

    // The plain text of a markdown text, for previews, titles and snippets. Never fails:
    // a text the parser cannot read comes back unchanged.
    [[nodiscard]] static QString strip(const QString& text);

    // Undoes the escaping of parsed text: &lt; &gt; &quot; &#39; &apos; and, last, &amp;.
    [[nodiscard]] static QString unescapeHtml(const QString& text);
    // Escapes &, <, > and " as parsed text carries them.
    [[nodiscard]] static QString escapeHtml(const QString& text);

    [[nodiscard]] static bool containsList(const QString& text);
    [[nodiscard]] static bool containsTable(const QString& text);
    [[nodiscard]] static bool isTableSeparatorLine(const QString& line);

    // Whether a text typed as a link destination is acceptable.
    [[nodiscard]] static bool looksLikeLink(const QString& text);
    // A destination as typed, turned into an address that can be opened.
    [[nodiscard]] static QString normalizeHref(const QString& destination);
};

} // namespace mosswick
