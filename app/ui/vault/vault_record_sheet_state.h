#pragma once

#include "app/models/vault_kind_spec.h"
#include "app/models/vault_record.h"
#include "app/services/shortcut_owners.h"
#include "app/ui/vault/vault_field_formats.h"

#include "mosswick/src/markdown/message_format_actions.h"

#include <QDate>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace base {
class Clock;
} // namespace base

namespace app {

class VaultStore;

// The answer of the custom field sheet: new options, or the removal (no options).
struct VaultCustomFieldEdit
{
    std::optional<VaultFieldOptions> options;
    bool removed = false;

    [[nodiscard]] static VaultCustomFieldEdit removal() { return {std::nullopt, true}; }
    friend bool operator==(const VaultCustomFieldEdit&, const VaultCustomFieldEdit&) = default;
};

// One custom field of the editor: "custom-<n>" and its label and type.
struct VaultCustomField
{
    QString key;
    VaultFieldOptions options;
};

// How the editor of a kind is shown.
enum class VaultEditorPresentation
{
    sheet,         // the kinds edited field by field
    fullPage,      // note, and the list kinds on a narrow window
    centredDialog, // the list kinds from 600 wide
};

// What the editor marks on a field after a save or a focus change.
enum class VaultFieldMark
{
    none,
    missing,
    badFormat,
};

// The record editor without widgets: each field's text and selection, its marks,
// the values it started from, the checks, the dirty test, the derived title and the
// save. The view shows what it holds and hands it every edit.
class VaultRecordSheetState final : public QObject
{
    Q_OBJECT

public:
    struct Services
    {
        VaultStore& store;
        ShortcutOwners& saveShortcuts;
        const base::Clock& clock;
    };
    struct Inputs
    {
        QString kind;
        std::optional<VaultRecord> existing;
        // The folder of a new record (none: the root); an existing record keeps its own.
        std::optional<QString> folderId;
        // The values a new record starts with (ignored when editing).
        VaultFieldMap initialFields;
    };

    VaultRecordSheetState(Services services, Inputs inputs, std::shared_ptr<const VaultDateFormat> dates,
                          QObject* parent = nullptr);
    ~VaultRecordSheetState() override;

    // Whether the kind's fields hold a markdown, checklist or links input, and whether
    // a checklist or links one (a list kind).
    [[nodiscard]] static bool titleInBarOf(const QString& kind);
    [[nodiscard]] static bool listKindOf(const QString& kind);
    [[nodiscard]] static VaultEditorPresentation presentationOf(const QString& kind, bool twoPaneLayout);

    // Takes the save chord (Ctrl+S) until the state goes.
    void start();

    [[nodiscard]] const VaultKindSpec& spec() const { return _spec; }
    [[nodiscard]] const Inputs& inputs() const { return _in; }
    [[nodiscard]] bool isNew() const { return !_in.existing.has_value(); }
    [[nodiscard]] bool titleInBar() const { return _titleInBar; }
    [[nodiscard]] const std::optional<QString>& folderId() const { return _folderId; }
    [[nodiscard]] const VaultDateFormat& dates() const { return *_dates; }

    // -- Texts. Every edit of the view comes here; a value that the view did not type
    // (a chosen date or option) comes back as fieldReplaced.
    [[nodiscard]] const mosswick::TextEditValue& title() const { return _title; }
    void editTitle(const mosswick::TextEditValue& value);
    [[nodiscard]] QString text(const QString& key) const;
    [[nodiscard]] mosswick::TextEditValue value(const QString& key) const;
    [[nodiscard]] bool hasField(const QString& key) const { return _values.contains(key); }
    // The typed value through the field's formatter; answers what the field shows now.
    mosswick::TextEditValue editField(const QString& key, const mosswick::TextEditValue& typed);
    void chooseDate(const QString& key, const std::optional<QDate>& date);
    void chooseOption(const QString& key, const QString& option);
    // A field with a pattern or a date that loses the focus with a mismatching text is marked.
    void fieldLostFocus(const QString& key);

    // -- Form.
    // The rows of the form in order: the kind's fields that are not advanced, the
    // advanced ones while open, then the custom fields.
    [[nodiscard]] QList<VaultFieldSpec> formFields() const;
    [[nodiscard]] bool hasAdvancedFields() const;
    [[nodiscard]] bool advancedOpen() const { return _advancedOpen; }
    void toggleAdvanced();
    [[nodiscard]] bool isObscured(const QString& key) const { return _obscured.contains(key); }
    void toggleObscured(const QString& key);
    // A date field whose stored text is no date: edited as plain text.
    [[nodiscard]] bool isFreeTextDate(const QString& key) const { return _freeTextDates.contains(key); }
    [[nodiscard]] const QList<VaultCustomField>& customFields() const { return _customFields; }
    // Applies the custom field sheet's answer for the field with `key` (none: a new
    // field). Answers the key of a field that was added.
    std::optional<QString> applyCustomFieldEdit(const std::optional<QString>& key,
                                                const std::optional<VaultCustomFieldEdit>& edit);

    // -- Checks.
    [[nodiscard]] bool titleMissing() const { return _titleMissing; }
    [[nodiscard]] VaultFieldMark markOf(const QString& key) const;
    [[nodiscard]] const QSet<QString>& missingRequired() const { return _missingRequired; }
    [[nodiscard]] const QSet<QString>& badFormat() const { return _badFormat; }
    [[nodiscard]] bool formatMismatch(const VaultFieldSpec& field, const QString& trimmedValue) const;
    [[nodiscard]] bool dirty() const;
    [[nodiscard]] QString derivedTitle() const;
    [[nodiscard]] bool saving() const { return _saving; }
    [[nodiscard]] bool isClosed() const { return _closed; }

    // Checks, then writes and closes with the record's id. Completes when this attempt
    // is over (written, refused or failed); never fails.
    QFuture<void> save();
    // The save chord: saves only a changed form.
    void saveShortcut();
    // The answer to "Save changes?" when a changed full page is left: yes saves, no
    // closes without saving, none (dismissed) stays.
    void answerLeave(const std::optional<bool>& answer);
    // The close button or a dismissed sheet: closes without a result.
    void dismiss();

signals:
    void changed();
    void fieldReplaced(const QString& key);
    // Moves the focus to a field; an empty key is the title.
    void focusRequested(const QString& key);
    // The editor ends: with the saved record's id, or none.
    void closed(const std::optional<QString>& recordId);
    // A write failed; the edits stay and saving again retries.
    void saveFailed(const QString& detail);

private:
    [[nodiscard]] const VaultFieldSpec* kindField(const QString& key) const;
    [[nodiscard]] QString startValueOf(const VaultFieldSpec& field, const QString& stored) const;
    [[nodiscard]] QString storedValue(const QString& key) const;
    [[nodiscard]] VaultRecord recordToWrite(const QString& title) const;
    void unmark(const QString& key);
    void close(const std::optional<QString>& recordId);

    Services _s;
    Inputs _in;
    std::shared_ptr<const VaultDateFormat> _dates;
    VaultKindSpec _spec;
    bool _titleInBar = false;
    std::optional<QString> _folderId;
    mosswick::TextEditValue _title;
    QHash<QString, mosswick::TextEditValue> _values;
    QList<VaultCustomField> _customFields;
    QHash<QString, VaultFieldOptions> _initialCustomOptions;
    QSet<QString> _freeTextDates;
    QSet<QString> _obscured;
    QSet<QString> _missingRequired;
    QSet<QString> _badFormat;
    bool _advancedOpen = false;
    bool _titleMissing = false;
    bool _saving = false;
    bool _closed = false;
    ShortcutOwners::Registration _saveChord;
};

} // namespace app
