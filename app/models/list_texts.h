#pragma once

#include "base/errors.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <optional>

// The "items" text of checklist and link-list records: one entry per line in a
// small markdown-like syntax.
namespace app {

class ChecklistItem final
{
public:
    struct Changes
    {
        std::optional<QString> text{};
        std::optional<bool> done{};
    };

    explicit ChecklistItem(QString text, bool done = false) : _text(std::move(text)), _done(done) {}

    [[nodiscard]] const QString& text() const { return _text; }
    [[nodiscard]] bool done() const { return _done; }
    [[nodiscard]] ChecklistItem copyWith(const Changes& changes) const;

    [[nodiscard]] bool operator==(const ChecklistItem&) const = default;

private:
    QString _text;
    bool _done;
};

class LinkItem final
{
public:
    explicit LinkItem(QString url, QString title = {}) : _url(std::move(url)), _title(std::move(title)) {}

    [[nodiscard]] const QString& url() const { return _url; }
    [[nodiscard]] const QString& title() const { return _title; }

    [[nodiscard]] bool operator==(const LinkItem&) const = default;

private:
    QString _url;
    QString _title;
};

// Entry lines ("- [ ] text", "* [x]text", "[X] text") and other non-blank lines
// (open items), in text order.
[[nodiscard]] QList<ChecklistItem> parseChecklist(const QString& text);
// Texts trimmed, empty items dropped, open items before done ones.
[[nodiscard]] QList<ChecklistItem> normalizeChecklist(const QList<ChecklistItem>& items);
// "- [ ] text" / "- [x] text" lines of the normalised list, joined by "\n".
[[nodiscard]] QString serializeChecklist(const QList<ChecklistItem>& items);
// Ticks or unticks entry `index` of the normalised list: a ticked item goes to the
// end of the done ones, an unticked one to the end of the open ones. An index out
// of range gives `text` unchanged.
[[nodiscard]] QString toggleChecklistItem(const QString& text, qsizetype index);

// "[title](url)" lines and bare URL lines, in text order; other lines are skipped.
[[nodiscard]] QList<LinkItem> parseLinkList(const QString& text);
// "- [title](url)" or "- url" lines, joined by "\n".
[[nodiscard]] QString serializeLinkList(const QList<LinkItem>& items);
// The host of a URL text (case kept, a leading "www." dropped), or nothing.
[[nodiscard]] std::optional<QString> linkHost(const QString& url);
// The title, else the host, else the URL.
[[nodiscard]] QString linkDisplayTitle(const LinkItem& item);

// A copy of `list` with the element at `from` moved to `to` (clamped to the ends).
// Throws base::InvalidArgumentError when `from` is no index of the list.
template <typename T> [[nodiscard]] QList<T> moveListItem(const QList<T>& list, qsizetype from, qsizetype to)
{
    if (from < 0 || from >= list.size()) {
        throw base::InvalidArgumentError(QStringLiteral("List index out of range"));
    }
    QList<T> out = list;
    T item = out.takeAt(from);
    out.insert(std::clamp<qsizetype>(to, 0, out.size()), std::move(item));
    return out;
}

} // namespace app
