/*
 * Turns indices into a language's constant tables into finished QStrings. A plural lookup first
 * picks one message index for the count, then takes the same path as an ordinary message with
 * values. Indices and parameter numbers are used unchecked, so both must fit the table and the
 * values passed in.
 */
#include "app/generated/catalogue_table.h"

#include "app/generated/plural_forms.h"

namespace app::detail {
namespace {

QString rawText(const TextRef& ref)
{
    const QStringView view(ref.data, ref.size);
    // The string points at the characters without owning them, so they must outlive it.
    return QString::fromRawData(view.data(), view.size());
}

} // namespace

QString plainText(const CatalogueTable& table, std::int32_t index)
{
    return rawText(table.plain[index]);
}

QString formatMessage(const CatalogueTable& table, std::int32_t index, std::initializer_list<QStringView> values)
{
    const MessageRange& range = table.messages[index];
    const MessageSegment* const first = table.segments + range.first;
    const MessageSegment* const last = first + range.count;
    // With nothing to insert, the static text is returned as is and no buffer is built.
    if (range.count == 1 && first->parameter < 0)
        return rawText(first->text);

    // A first pass adds up the length, so that the appends below fit the reserved buffer.
    qsizetype size = 0;
    for (const MessageSegment* segment = first; segment != last; ++segment)
        size += segment->parameter < 0 ? segment->text.size : values.begin()[segment->parameter].size();
    QString out;
    out.reserve(size);
    for (const MessageSegment* segment = first; segment != last; ++segment) {
        if (segment->parameter < 0)
            out.append(QStringView(segment->text.data, segment->text.size));
        else
            out.append(values.begin()[segment->parameter]);
    }
    return out;
}

QString formatPlural(const CatalogueTable& table, const QString& languageCode, std::int32_t index, std::int64_t count,
                     std::initializer_list<QStringView> values)
{
    const PluralForms& forms = table.plurals[index];
    PluralFormSet present;
    // Index 0 is a real message; only a negative one marks a missing form.
    for (std::size_t i = 0; i < forms.message.size(); ++i)
        present.set(i, forms.message[i] >= 0);
    const PluralCategory form = choosePluralForm(languageCode, count, present);
    return formatMessage(table, forms.message[pluralIndex(form)], values);
}

} // namespace app::detail
