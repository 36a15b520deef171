/*
 * Holds the edits of one vault record and turns them into the record that is stored. The
 * constructor copies the stored or initial texts into _values, which keeps the kind's fields and
 * the custom fields together by key; the edit methods then replace entries there and drop marks
 * that no longer apply. save() checks the kind's fields, builds the result with recordToWrite(),
 * hands it to the store and ends in close(). The changed signal tells the view to read the state
 * again, while fieldReplaced and focusRequested concern a single field. _saving blocks a second
 * save during a write, and _closed makes the end final.
 */
#include "app/ui/vault/vault_record_sheet_state.h"

#include "app/models/text_rules.h"
#include "app/services/chat_store.h"
#include "app/services/vault_store.h"
#include "app/utils/error_text.h"
#include "base/clock.h"
#include "base/guarded_continuation.h"

#include <QDebug>

namespace app {

namespace {

constexpr QStringView kTag = u"[VaultRecordSheet] ";

bool isListInput(VaultFieldInput input)
{
    return input == VaultFieldInput::checklist || input == VaultFieldInput::links;
}

bool isBarInput(VaultFieldInput input)
{
    return input == VaultFieldInput::markdown || isListInput(input);
}

// Returns a copy, so the state owns its spec and kindField() can hand out pointers into it for as
// long as the state lives.
VaultKindSpec specOf(const QString& kind)
{
    if (const VaultKindSpec* row = vaultKindSpec(kind)) {
        return *row;
    }
    // A kind the table does not know edits its title alone.
    return VaultKindSpec{kind, {}, false, false, false};
}

bool isCustomKey(const QString& key)
{
    return key.startsWith(QStringView(kCustomFieldPrefix));
}

// For texts set by code rather than typed: the -1 values stand where a typed value carries its
// selection.
mosswick::TextEditValue plain(const QString& text)
{
    return mosswick::TextEditValue{text, -1, -1};
}

// The options of a custom field as vaultRecordFields described it.
VaultFieldOptions optionsOf(const VaultFieldSpec& field)
{
    // Secret is tested first, so a field that is both secret and multiline gives the secret type.
    const VaultCustomFieldType type = field.secret                              ? VaultCustomFieldType::secret
                                      : field.input == VaultFieldInput::multiline ? VaultCustomFieldType::multiline
                                                                                  : VaultCustomFieldType::text;
    return VaultFieldOptions(field.label.value_or(field.key), type);
}

} // namespace

// The initialisers depend on the order of the member declarations: inputs is moved into _in first,
// and _spec and _titleInBar then read _in.kind. Declaring _in after either of them would read it
// before it is constructed.
VaultRecordSheetState::VaultRecordSheetState(Services services, Inputs inputs,
                                             std::shared_ptr<const VaultDateFormat> dates, QObject* parent)
    : QObject(parent), _s(services), _in(std::move(inputs)), _dates(std::move(dates)), _spec(specOf(_in.kind)),
      _titleInBar(titleInBarOf(_in.kind))
{
    // An existing record's folder wins, even when it is none; the folder of the inputs counts for
    // a new record alone.
    _folderId = _in.existing ? _in.existing->folder() : _in.folderId;
    _title = plain(_in.existing ? _in.existing->title() : QString());
    for (const VaultFieldSpec& field : _spec.fields) {
        QString stored;
        if (_in.existing) {
            stored = _in.existing->fields().value(field.key);
        } else {
            stored = _in.initialFields.value(field.key);
        }
        const QString start = startValueOf(field, stored);
        _values.insert(field.key, plain(start));
        // startValueOf() has already turned each date it could read into ISO form, so a text that
        // still fails the ISO parse is no date. "around May" would land here and be edited as
        // plain text; a blank value keeps the date editor.
        if (field.input == VaultFieldInput::date && !trimText(start).isEmpty() && !parseVaultIsoDate(start)) {
            _freeTextDates.insert(field.key);
        }
        // One filled advanced field opens the whole group, so that a stored or initial value is
        // not hidden from the user.
        if (field.advanced && !trimText(start).isEmpty()) {
            _advancedOpen = true;
        }
    }
    if (_in.existing) {
        // Custom fields are not part of the kind's spec and are read from the record itself. The
        // options are kept twice: _customFields changes with the edits, _initialCustomOptions
        // stays as loaded for dirty() to compare with.
        for (const VaultFieldSpec& field : vaultRecordFields(*_in.existing)) {
            if (!field.custom) {
                continue;
            }
            VaultCustomField custom{field.key, optionsOf(field)};
            _initialCustomOptions.insert(custom.key, custom.options);
            _values.insert(custom.key, plain(_in.existing->fields().value(custom.key)));
            _customFields << custom;
        }
        // Values being typed are visible; stored secrets start hidden.
        for (const VaultFieldSpec& field : _spec.fields) {
            if (field.secret) {
                _obscured.insert(field.key);
            }
        }
        for (const VaultCustomField& custom : _customFields) {
            if (custom.options.type() == VaultCustomFieldType::secret) {
                _obscured.insert(custom.key);
            }
        }
    }
}

VaultRecordSheetState::~VaultRecordSheetState() = default;

bool VaultRecordSheetState::titleInBarOf(const QString& kind)
{
    const VaultKindSpec spec = specOf(kind);
    return std::any_of(spec.fields.begin(), spec.fields.end(),
                       [](const VaultFieldSpec& f) { return isBarInput(f.input); });
}

bool VaultRecordSheetState::listKindOf(const QString& kind)
{
    const VaultKindSpec spec = specOf(kind);
    return std::any_of(spec.fields.begin(), spec.fields.end(),
                       [](const VaultFieldSpec& f) { return isListInput(f.input); });
}

// A kind without a markdown, checklist or links input gives a sheet at either width. A markdown
// kind without a list input gives a full page at either width, and a list kind gives a centred
// dialog with two panes and a full page otherwise.
VaultEditorPresentation VaultRecordSheetState::presentationOf(const QString& kind, bool twoPaneLayout)
{
    if (!titleInBarOf(kind)) {
        return VaultEditorPresentation::sheet;
    }
    if (listKindOf(kind) && twoPaneLayout) {
        return VaultEditorPresentation::centredDialog;
    }
    return VaultEditorPresentation::fullPage;
}

void VaultRecordSheetState::start()
{
    // Calling start() again while the chord is held adds no second registration. The handler
    // captures this, so the registration must not outlive the state; close() releases it.
    if (!_saveChord.isActive()) {
        _saveChord = _s.saveShortcuts.add([this]() { saveShortcut(); });
    }
}

// Used by the constructor to fill a field and by dirty() to rebuild what it started with. Both
// must get the same text, or an untouched form would count as changed. A date that cannot be
// parsed comes back as stored.
QString VaultRecordSheetState::startValueOf(const VaultFieldSpec& field, const QString& stored) const
{
    if (field.input == VaultFieldInput::date) {
        const std::optional<QDate> date = parseVaultDate(stored, _dates.get());
        return date ? formatVaultIsoDate(*date) : stored;
    }
    return vaultFieldDisplayValue(field.key, stored);
}

// Empty for a new record, whatever initialFields held. A new form that starts with a filled field
// is therefore dirty before the user types.
QString VaultRecordSheetState::storedValue(const QString& key) const
{
    return _in.existing ? _in.existing->fields().value(key) : QString();
}

// Null for a custom field, since only the kind's own fields are searched. The pointer leads into
// _spec.
const VaultFieldSpec* VaultRecordSheetState::kindField(const QString& key) const
{
    for (const VaultFieldSpec& field : _spec.fields) {
        if (field.key == key) {
            return &field;
        }
    }
    return nullptr;
}

void VaultRecordSheetState::editTitle(const mosswick::TextEditValue& value)
{
    const bool textChanged = value.text != _title.text;
    _title = value;
    // Any change of the text clears the mark, even if the title is still blank; a caret move does
    // not. The next save() checks again.
    if (textChanged && _titleMissing) {
        _titleMissing = false;
        emit changed();
    }
}

QString VaultRecordSheetState::text(const QString& key) const
{
    return _values.value(key).text;
}

mosswick::TextEditValue VaultRecordSheetState::value(const QString& key) const
{
    return _values.value(key);
}

mosswick::TextEditValue VaultRecordSheetState::editField(const QString& key, const mosswick::TextEditValue& typed)
{
    // The key may belong to a custom field that was just removed. Storing the text would bring the
    // key back into _values, so it is only echoed.
    if (!_values.contains(key)) {
        return typed;
    }
    const mosswick::TextEditValue old = _values.value(key);
    mosswick::TextEditValue shown = typed;
    // A move of the caret alone is no edit: the formatter would collapse a selection.
    if (typed.text != old.text) {
        if (const VaultInputFormatter formatter = vaultFieldInputFormatter(key)) {
            shown = formatter(old, typed);
        }
    }
    _values.insert(key, shown);
    // Compares the formatted text, not the typed one: if the formatter undoes a keystroke, the
    // text is as before and the marks stay.
    if (shown.text != old.text) {
        unmark(key);
    }
    return shown;
}

void VaultRecordSheetState::chooseDate(const QString& key, const std::optional<QDate>& date)
{
    if (!_values.contains(key)) {
        return;
    }
    // No date stores an empty text. The value is stored before fieldReplaced goes out, so a slot
    // that reads the field gets the new one.
    _values.insert(key, plain(date ? formatVaultIsoDate(*date) : QString()));
    emit fieldReplaced(key);
    if (_missingRequired.remove(key)) {
        emit changed();
    }
}

void VaultRecordSheetState::chooseOption(const QString& key, const QString& option)
{
    if (!_values.contains(key)) {
        return;
    }
    _values.insert(key, plain(option));
    emit fieldReplaced(key);
    unmark(key);
}

void VaultRecordSheetState::unmark(const QString& key)
{
    // Both removals run before the test. Joined in one condition with ||, the second would be
    // skipped whenever the first succeeds. This way changed is also emitted once at most.
    const bool a = _missingRequired.remove(key);
    const bool b = _badFormat.remove(key);
    if (a || b) {
        emit changed();
    }
}

void VaultRecordSheetState::fieldLostFocus(const QString& key)
{
    const VaultFieldSpec* field = kindField(key);
    if (_closed || !field || (!field->pattern && field->input != VaultFieldInput::date)) {
        return;
    }
    // Only adds a mark; editing the text takes it away. An empty field is not marked here, because
    // formatMismatch() accepts empty text and required fields are checked in save().
    if (formatMismatch(*field, trimText(text(key))) && !_badFormat.contains(key)) {
        _badFormat.insert(key);
        emit changed();
    }
}

QList<VaultFieldSpec> VaultRecordSheetState::formFields() const
{
    QList<VaultFieldSpec> rows;
    for (const VaultFieldSpec& field : _spec.fields) {
        if (!field.advanced) {
            rows << field;
        }
    }
    if (_advancedOpen) {
        for (const VaultFieldSpec& field : _spec.fields) {
            if (field.advanced) {
                rows << field;
            }
        }
    }
    for (const VaultCustomField& custom : _customFields) {
        rows << vaultCustomFieldSpec(custom.key, custom.options);
    }
    return rows;
}

bool VaultRecordSheetState::hasAdvancedFields() const
{
    return std::any_of(_spec.fields.begin(), _spec.fields.end(), [](const VaultFieldSpec& f) { return f.advanced; });
}

void VaultRecordSheetState::toggleAdvanced()
{
    // Only decides which rows formFields() gives. The texts of folded fields stay in _values and
    // still count in dirty(), save() and the written record.
    _advancedOpen = !_advancedOpen;
    emit changed();
}

void VaultRecordSheetState::toggleObscured(const QString& key)
{
    if (!_obscured.remove(key)) {
        _obscured.insert(key);
    }
    emit changed();
}

// Adds, changes or removes one custom field. A key is returned only for an addition; a dismissed
// sheet, an unknown key, a change and a removal all give none.
std::optional<QString> VaultRecordSheetState::applyCustomFieldEdit(const std::optional<QString>& key,
                                                                   const std::optional<VaultCustomFieldEdit>& edit)
{
    if (!edit || _closed) {
        return std::nullopt;
    }
    if (!key) {
        if (!edit->options) {
            return std::nullopt;
        }
        // Keys of the stored record count as used even if their field was removed in this session.
        // Otherwise, removing stored custom-2 and adding a field could give custom-2 again, and
        // dirty() would compare the new field with the old one's options and text.
        QStringList inUse = _values.keys();
        if (_in.existing) {
            inUse << _in.existing->fields().keys() << _in.existing->fieldOptions().keys();
        }
        const QString added = vaultNextCustomKey(inUse);
        _customFields << VaultCustomField{added, *edit->options};
        _values.insert(added, plain(QString()));
        emit changed();
        return added;
    }
    const auto at = std::find_if(_customFields.begin(), _customFields.end(),
                                 [&](const VaultCustomField& f) { return f.key == *key; });
    if (at == _customFields.end()) {
        return std::nullopt;
    }
    // Dropping the key from _values is enough to remove it from the record as well:
    // recordToWrite() does not carry over custom keys it finds only in the stored record.
    if (edit->removed) {
        _customFields.erase(at);
        _values.remove(*key);
        _obscured.remove(*key);
    } else if (edit->options) {
        at->options = *edit->options;
        // A field that is no secret any more shows at once; one that became secret keeps its state.
        if (edit->options->type() != VaultCustomFieldType::secret) {
            _obscured.remove(*key);
        }
    }
    emit changed();
    return std::nullopt;
}

VaultFieldMark VaultRecordSheetState::markOf(const QString& key) const
{
    if (_missingRequired.contains(key)) {
        return VaultFieldMark::missing;
    }
    if (_badFormat.contains(key)) {
        return VaultFieldMark::badFormat;
    }
    return VaultFieldMark::none;
}

// Expects text that is already trimmed. Empty text is no mismatch, so an optional field may stay
// blank. A date passes in any form that parseVaultDate() reads with _dates, not just ISO.
bool VaultRecordSheetState::formatMismatch(const VaultFieldSpec& field, const QString& trimmedValue) const
{
    if (trimmedValue.isEmpty()) {
        return false;
    }
    if (field.input == VaultFieldInput::date) {
        return !parseVaultDate(trimmedValue, _dates.get()).has_value();
    }
    return !field.acceptsValue(trimmedValue);
}

bool VaultRecordSheetState::dirty() const
{
    const QString startTitle = _in.existing ? _in.existing->title() : QString();
    if (trimText(_title.text) != startTitle) {
        return true;
    }
    for (const VaultFieldSpec& field : _spec.fields) {
        if (trimText(text(field.key)) != trimText(startValueOf(field, storedValue(field.key)))) {
            return true;
        }
    }
    // Equal sizes prove nothing yet: with one stored field removed and one added both counts are
    // 1, and the loop below finds the added key missing from the initial options.
    if (_customFields.size() != _initialCustomOptions.size()) {
        return true;
    }
    for (const VaultCustomField& custom : _customFields) {
        const auto initial = _initialCustomOptions.constFind(custom.key);
        if (initial == _initialCustomOptions.constEnd() || *initial != custom.options) {
            return true;
        }
        if (trimText(text(custom.key)) != trimText(storedValue(custom.key))) {
            return true;
        }
    }
    return false;
}

QString VaultRecordSheetState::derivedTitle() const
{
    VaultFieldMap values;
    for (const VaultFieldSpec& field : _spec.fields) {
        values.insert(field.key, text(field.key));
    }
    return vaultDerivedTitle(_spec.kind, values);
}

VaultRecord VaultRecordSheetState::recordToWrite(const QString& title) const
{
    // Read once, so a new record gets the same time for createdAt and updatedAt.
    const QDateTime now = _s.clock.now();
    VaultFieldMap fields;
    for (const VaultFieldSpec& field : _spec.fields) {
        const QString raw = text(field.key);
        QString stored;
        if (field.input == VaultFieldInput::date) {
            const std::optional<QDate> date = parseVaultDate(raw, _dates.get());
            stored = date ? formatVaultIsoDate(*date) : trimText(raw);
        } else {
            // The way back from the display value that startValueOf() put into the field.
            stored = vaultFieldStoreValue(field.key, raw);
        }
        // An emptied field is left out rather than stored as empty text.
        if (!stored.isEmpty()) {
            fields.insert(field.key, stored);
        }
    }
    VaultFieldOptionsMap options;
    for (const VaultCustomField& custom : _customFields) {
        const QString stored = trimText(text(custom.key));
        // A custom field left empty goes with its options.
        if (!stored.isEmpty()) {
            fields.insert(custom.key, stored);
            options.insert(custom.key, custom.options);
        }
    }
    if (!_in.existing) {
        return VaultRecord(VaultRecord::Init{
            .id = ChatStore::newId(_s.clock),
            .kind = _spec.kind,
            .title = title,
            .fields = fields,
            .fieldOptions = options,
            .folder = _folderId,
            .createdAt = now,
            .updatedAt = now,
        });
    }
    // What the editor does not show (a passkey's keys, say) stays as stored.
    VaultFieldMap kept;
    for (const auto& [key, value] : _in.existing->fields()) {
        // Two kinds of key must not come back from the old record: those in _values, which the
        // user may have emptied, and custom keys, whose removed fields are no longer in _values.
        // Without the prefix test a removed custom field would reappear after saving.
        if (!_values.contains(key) && !isCustomKey(key)) {
            kept.insert(key, value);
        }
    }
    for (const auto& [key, value] : fields) {
        kept.insert(key, value);
    }
    return _in.existing->copyWith({.title = title, .fields = kept, .fieldOptions = options, .updatedAt = now});
}

QFuture<void> VaultRecordSheetState::save()
{
    // A call during a running write gets a finished future at once; it does not wait for that
    // write.
    if (_saving || _closed) {
        return QtFuture::makeReadyFuture();
    }
    // An unchanged record closes with its own id, without checks or a write, so updatedAt stays as
    // it was.
    if (_in.existing && !dirty()) {
        close(_in.existing->id());
        return QtFuture::makeReadyFuture();
    }
    QString title = trimText(_title.text);
    // Only these kinds may be saved with a blank title, and only if one can be derived from the
    // fields. The derived title goes into the record; _title is left blank.
    if (title.isEmpty() && (_titleInBar || _spec.kind == u"totp")) {
        title = derivedTitle();
    }
    // Marks are rebuilt from the current texts, so none survives from an earlier attempt or a lost
    // focus. A required blank field is marked missing only, not badly formatted too.
    _missingRequired.clear();
    _badFormat.clear();
    for (const VaultFieldSpec& field : _spec.fields) {
        const QString value = trimText(text(field.key));
        if (field.required && value.isEmpty()) {
            _missingRequired.insert(field.key);
        } else if (formatMismatch(field, value)) {
            _badFormat.insert(field.key);
        }
    }
    if (title.isEmpty() || !_missingRequired.isEmpty() || !_badFormat.isEmpty()) {
        _titleMissing = title.isEmpty();
        emit changed();
        // One place gets the focus: the title if it is missing, else the first marked field in the
        // order of the spec.
        if (_titleMissing) {
            emit focusRequested(QString());
            return QtFuture::makeReadyFuture();
        }
        for (const VaultFieldSpec& field : _spec.fields) {
            if (_missingRequired.contains(field.key) || _badFormat.contains(field.key)) {
                // formFields() leaves out a folded advanced field, so the group opens and changed
                // goes out first, to let the view create the row before it is asked to focus it.
                if (field.advanced && !_advancedOpen) {
                    _advancedOpen = true;
                    emit changed();
                }
                emit focusRequested(field.key);
                break;
            }
        }
        return QtFuture::makeReadyFuture();
    }
    _titleMissing = false;
    // Set before the write begins, which makes further save() calls return early. It is reset only
    // on failure, since success ends in close().
    _saving = true;
    emit changed();
    const VaultRecord record = recordToWrite(title);
    const QString id = record.id();
    // Dismissing the editor now does not cancel the write. closed has then gone out with none, and
    // the close(id) that follows a successful write does nothing.
    return _s.store.upsert(record)
        .then(base::continuationContext(), base::whileAlive(this, [this, id]() { close(id); }))
        .onFailed(base::continuationContext(), [self = QPointer<VaultRecordSheetState>(this)](const QException& error) {
            // The write can finish after the editor is destroyed; the pointer is null then and no
            // member may be touched.
            if (!self) {
                return;
            }
            const QString detail = errorText(error);
            qDebug().noquote() << kTag + QStringLiteral("save failed: ") + detail;
            // The edits stay; saving again tries again.
            self->_saving = false;
            emit self->changed();
            emit self->saveFailed(detail);
        });
}

void VaultRecordSheetState::saveShortcut()
{
    // Calling save() without this test would close an unchanged existing record, so the chord
    // would act as a close button.
    if (dirty()) {
        (void)save();
    }
}

void VaultRecordSheetState::answerLeave(const std::optional<bool>& answer)
{
    if (!answer || _closed) {
        return;
    }
    // Yes does not always leave: if a check or the write fails, save() keeps the editor open with
    // its edits.
    if (*answer) {
        (void)save();
    } else {
        close(std::nullopt);
    }
}

void VaultRecordSheetState::dismiss()
{
    close(std::nullopt);
}

// The one way out for saving, leaving and dismissing. _closed is set first, so a slot that calls
// back in returns at once and closed is emitted only once. The signal comes last because a slot
// may delete this object, so nothing may follow it.
void VaultRecordSheetState::close(const std::optional<QString>& recordId)
{
    if (_closed) {
        return;
    }
    _closed = true;
    _saveChord.release();
    emit closed(recordId);
}

} // namespace app
