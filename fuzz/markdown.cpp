// Message markdown on arbitrary input: parsing never throws for a text this size,
// the tree never nests deeper than the cap, the plain text is collapsed and trimmed,
// and the link rules agree with each other.
#include "mosswick/src/markdown/message_markdown.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

int elementDepth(const mosswick::MarkdownNodes& nodes)
{
    int deepest = 0;
    std::vector<std::pair<const mosswick::MarkdownNodes*, int>> pending{{&nodes, 0}};
    while (!pending.empty()) {
        const auto [list, depth] = pending.back();
        pending.pop_back();
        for (const mosswick::MarkdownNode& node : *list) {
            if (!node.isText()) {
                deepest = std::max(deepest, depth + 1);
                pending.emplace_back(&node.children, depth + 1);
            }
        }
    }
    return deepest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using mosswick::MessageMarkdown;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    require(elementDepth(MessageMarkdown::parse(text)) <= MessageMarkdown::kMaxNestingDepth);

    const QString plain = MessageMarkdown::strip(text);
    require(!plain.contains(u'\t') && !plain.contains(QStringLiteral("  ")));
    require(plain.isEmpty() || (plain.front() != u' ' && plain.back() != u' ' && plain.back() != u'\n'));

    (void)MessageMarkdown::containsList(text);
    (void)MessageMarkdown::containsTable(text);
    (void)MessageMarkdown::isTableSeparatorLine(text);

    const QString href = MessageMarkdown::normalizeHref(text);
    require(MessageMarkdown::normalizeHref(href) == href);
    require(!MessageMarkdown::looksLikeLink(text) || !href.isEmpty());
    return 0;
}
