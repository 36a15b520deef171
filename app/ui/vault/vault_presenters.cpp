/*
 * Turns vault kinds, records, fields and folders into the icons, colours and texts a screen shows.
 * Kind questions go through rowOf, which searches the kKinds table; an unknown kind yields no row,
 * and each caller then picks its own fallback, so no kind string can fail here. The record
 * functions build on those: a record's picture uses its kind's icon and colour, and its subtitle
 * tries the account before the update time. The only lasting state is static tables and icons, the
 * local ones built on first use. The wording is fetched from the given texts at each call and is
 * not cached.
 */
#include "app/ui/vault/vault_presenters.h"

#include "app/generated/app_localizations.h"
#include "app/generated/localizations_scope.h"
#include "app/services/vault_store.h"
#include "app/ui/app_icons.h"
#include "app/ui/chat/chat_style.h"
#include "app/ui/file_task_sheet.h"
#include "app/ui/vault_service_candidates.h"
#include "base/clock.h"

#include "mosswick/src/record_rows.h"

#include <QRegularExpression>
#include <QRgb>

namespace app {

namespace {

// Defines a function that builds its icon on the first call and hands out the same object
// afterwards, so the returned reference stays valid while the program runs. Being plain functions,
// the results can be stored by address in kKinds.
#define QV_VAULT_ICON(name, path)                                                                                      \
    const mosswick::Icon& name()                                                                                       \
    {                                                                                                                  \
        static const mosswick::Icon icon = mosswick::Icon::fromPath(QStringLiteral(path));                             \
        return icon;                                                                                                   \
    }

// A long path is split into adjacent literals that are joined before use, so a space at the end of
// a piece is part of the data. Here one piece ends in ".85 " and the next starts with "1.47";
// without the space they would read as ".851.47" and the outline would break.
QV_VAULT_ICON(
    passwordIcon,
    "M2 17h20v2H2v-2zm1.15-4.05L4 11.47l.85 1.48 1.3-.75-.85-1.48H7v-1.5H5.3l.85-1.47L4.85 7 4 8.47 3.15 7l-1.3.75.85 "
    "1.47H1v1.5h1.7l-.85 1.48 1.3.75zm6.7-.75 1.3.75.85-1.48.85 1.48 1.3-.75-.85-1.48H15v-1.5h-1.7l.85-1.47-1.3-.75L12 "
    "8.47 11.15 7l-1.3.75.85 1.47H9v1.5h1.7l-.85 1.48zM23 9.22h-1.7l.85-1.47-1.3-.75L20 8.47 19.15 7l-1.3.75.85 "
    "1.47H17v1.5h1.7l-.85 1.48 1.3.75.85-1.48.85 1.48 1.3-.75-.85-1.48H23v-1.5z")
QV_VAULT_ICON(
    badgeOutlinedIcon,
    "M20 7h-5V4c0-1.1-.9-2-2-2h-2c-1.1 0-2 .9-2 2v3H4c-1.1 0-2 .9-2 2v11c0 1.1.9 2 2 2h16c1.1 0 2-.9 "
    "2-2V9c0-1.1-.9-2-2-2zM11 4h2v5h-2V4zm9 16H4V9h5c0 1.1.9 2 2 2h2c1.1 0 2-.9 2-2h5v11zM9 15c.83 0 1.5-.67 "
    "1.5-1.5S9.83 12 9 12s-1.5.67-1.5 1.5S8.17 15 9 15zm2.08 1.18A3.98 3.98 0 0 0 9 15.75c-.74 0-1.44.15-2.08.43A1.5 "
    "1.5 0 0 0 6 17.56V18h6v-.44c0-.61-.36-1.16-.92-1.38zM13 13.5h5V15h-5zm0 2.5h5v1.5h-5z")
QV_VAULT_ICON(
    stickyNoteOutlinedIcon,
    "M19 5v9h-5v5H5V5h14m0-2H5c-1.1 0-2 .9-2 2v14c0 1.1.9 2 2 2h10l6-6V5c0-1.1-.9-2-2-2zm-7 11H7v-2h5v2zm5-4H7V8h10v2z")
QV_VAULT_ICON(timerOutlinedIcon,
              "M15 1H9v2h6V1zm-4 13h2V8h-2v6zm8.03-6.61 1.42-1.42c-.43-.51-.9-.99-1.41-1.41l-1.42 1.42A8.962 8.962 0 0 "
              "0 12 4c-4.97 0-9 4.03-9 9s4.02 9 9 9 9-4.03 9-9c0-2.12-.74-4.07-1.97-5.61zM12 20c-3.87 "
              "0-7-3.13-7-7s3.13-7 7-7 7 3.13 7 7-3.13 7-7 7z")
QV_VAULT_ICON(keyOutlinedIcon,
              "M21 10h-8.35A5.99 5.99 0 0 0 7 6c-3.31 0-6 2.69-6 6s2.69 6 6 6a5.99 5.99 0 0 0 5.65-4H13l2 2 2-2 2 2 "
              "4-4.04L21 10zM7 15c-1.65 0-3-1.35-3-3s1.35-3 3-3 3 1.35 3 3-1.35 3-3 3z")
QV_VAULT_ICON(fileOutlinedIcon,
              "M14 2H6c-1.1 0-1.99.9-1.99 2L4 20c0 1.1.89 2 1.99 2H18c1.1 0 2-.9 2-2V8l-6-6zM6 20V4h7v5h5v11H6z")
QV_VAULT_ICON(
    documentOutlinedIcon,
    "M8 16h8v2H8zm0-4h8v2H8zm6-10H6c-1.1 0-2 .9-2 2v16c0 1.1.89 2 1.99 2H18c1.1 0 2-.9 2-2V8l-6-6zm4 18H6V4h7v5h5v11z")
QV_VAULT_ICON(folderIcon, "M10 4H4c-1.1 0-1.99.9-1.99 2L2 18c0 1.1.9 2 2 2h16c1.1 0 2-.9 2-2V8c0-1.1-.9-2-2-2h-8l-2-2z")
QV_VAULT_ICON(topicIcon, "M20 6h-8l-2-2H4c-1.1 0-1.99.9-1.99 2L2 18c0 1.1.9 2 2 2h16c1.1 0 2-.9 "
                         "2-2V8c0-1.1-.9-2-2-2zm-6 10H6v-2h8v2zm4-4H6v-2h12v2z")
QV_VAULT_ICON(folderOutlined, "M9.17 6l2 2H20v10H4V6h5.17M10 4H4c-1.1 0-1.99.9-1.99 2L2 18c0 1.1.9 2 2 2h16c1.1 0 2-.9 "
                              "2-2V8c0-1.1-.9-2-2-2h-8l-2-2z")
QV_VAULT_ICON(
    folderOpen,
    "M20 6h-8l-2-2H4c-1.1 0-1.99.9-1.99 2L2 18c0 1.1.9 2 2 2h16c1.1 0 2-.9 2-2V8c0-1.1-.9-2-2-2zm0 12H4V8h16v10z")
QV_VAULT_ICON(
    keyOff,
    "M2.81 2.81 1.39 4.22l2.27 2.27A5.99 5.99 0 0 0 1 12c0 3.31 2.69 6 6 6 2.28 0 4.27-1.28 5.29-3.16l7.49 7.49 "
    "1.41-1.41L2.81 2.81zM7 15c-1.65 0-3-1.35-3-3 0-1.3.84-2.4 2-2.82L11.82 12A3 3 0 0 1 7 15zm14-5h-8.17l6 6L23 12z")

#undef QV_VAULT_ICON

struct KindRow
{
    // A view that owns no characters; it points at the constants from the header, which live as
    // long as the program.
    QStringView kind;
    // A function rather than an icon, so filling the table builds no icon; each is built when it
    // is first asked for.
    const mosswick::Icon& (*icon)();
    QRgb color;
    // Pointers to the text getters, not the texts: the language is that of the AppLocalizations
    // object passed at the time of the call.
    QString (AppLocalizations::*one)() const;
    QString (AppLocalizations::*many)() const;
};

// Gives a shared icon the function shape that the icon column of kKinds takes; the two functions
// below do the same.
const mosswick::Icon& creditCardIcon()
{
    return icons::creditCard();
}
const mosswick::Icon& checklistIcon()
{
    return icons::checklist();
}
const mosswick::Icon& linkIcon()
{
    return icons::link();
}

// One row per kind, so a new kind gets its icon, colour and both titles from a single entry here.
// Kinds are distinct, so the order of rows has no effect. Colours are written as alpha, red,
// green, blue: 0xFFFF9800 is opaque with red 255, green 152 and blue 0. Personal data uses the
// same text for one and for many.
const KindRow kKinds[] = {
    {kVaultKindLogin, passwordIcon, 0xFFFF9800, &AppLocalizations::vaultKindPassword,
     &AppLocalizations::vaultKindPasswords},
    {kVaultKindCard, creditCardIcon, 0xFF009688, &AppLocalizations::vaultKindCard, &AppLocalizations::vaultKindCards},
    {kVaultKindPersonal, badgeOutlinedIcon, 0xFF9C27B0, &AppLocalizations::vaultKindPersonal,
     &AppLocalizations::vaultKindPersonal},
    {kVaultKindNote, stickyNoteOutlinedIcon, 0xFFE91E63, &AppLocalizations::vaultKindNote,
     &AppLocalizations::vaultKindNotes},
    {kVaultKindChecklist, checklistIcon, 0xFF2196F3, &AppLocalizations::vaultKindChecklist,
     &AppLocalizations::vaultKindChecklists},
    {kVaultKindLinks, linkIcon, 0xFF3F51B5, &AppLocalizations::vaultKindLinkList, &AppLocalizations::vaultKindLinks},
    {kVaultKindTotp, timerOutlinedIcon, 0xFF00BCD4, &AppLocalizations::vaultKindOneTimeCode,
     &AppLocalizations::vaultKindOneTimeCodes},
    {kVaultKindPasskey, keyOutlinedIcon, 0xFFFFC107, &AppLocalizations::vaultKindPasskey,
     &AppLocalizations::vaultKindPasskeys},
    {kVaultKindFile, fileOutlinedIcon, 0xFF4CAF50, &AppLocalizations::vaultKindFile, &AppLocalizations::vaultKindFiles},
};
// Used for a kind that has no row in the table.
constexpr QRgb kOtherKindColor = 0xFF607D8B;

// A plain scan with an exact, case-sensitive comparison. The result points into the static table,
// so callers may hold it but must test it for null first.
const KindRow* rowOf(const QString& kind)
{
    for (const KindRow& row : kKinds) {
        if (row.kind == kind) {
            return &row;
        }
    }
    return nullptr;
}

// Trims before testing, so a field of spaces counts as absent: "  ann " gives "ann" and "   "
// gives none. Callers can then fall through to their next choice without a further check.
std::optional<QString> trimmedField(const VaultRecord& record, const QString& key)
{
    const QString value = record.fields().value(key).trimmed();
    return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
}

} // namespace

// An unknown kind gets the lined document icon, which differs from the plain sheet used for the
// file kind.
const mosswick::Icon& vaultKindIcon(const QString& kind)
{
    const KindRow* row = rowOf(kind);
    return row ? row->icon() : documentOutlinedIcon();
}

// fromRgba keeps the alpha byte of the table value, so a new colour must be written with its
// leading FF to be opaque.
QColor vaultKindColor(const QString& kind)
{
    const KindRow* row = rowOf(kind);
    return QColor::fromRgba(row ? row->color : kOtherKindColor);
}

QString vaultKindTitleOne(const AppLocalizations& texts, const QString& kind)
{
    const KindRow* row = rowOf(kind);
    // The inner parentheses are required: a call binds tighter than the member pointer operator,
    // so without them the expression would not compile.
    return row ? (texts.*(row->one))() : kind;
}

QString vaultKindTitle(const AppLocalizations& texts, const QString& kind)
{
    const KindRow* row = rowOf(kind);
    return row ? (texts.*(row->many))() : kind;
}

// Only cards and notes have separate wording for use within a sentence. The others take their
// singular title, and through it an unknown kind still comes back as its own string.
QString vaultKindName(const AppLocalizations& texts, const QString& kind)
{
    if (kind == kVaultKindCard) {
        return texts.vaultKindCardName();
    }
    if (kind == kVaultKindNote) {
        return texts.vaultKindNoteName();
    }
    return vaultKindTitleOne(texts, kind);
}

// The kind's spec decides what counts as a file, not a comparison with the file kind. The spec may
// be null for an unknown kind, so it is tested before use.
const mosswick::Icon& vaultRecordIcon(const VaultRecord& record)
{
    const VaultKindSpec* spec = vaultKindSpec(record.kind());
    if (spec && spec->isFile) {
        // The lookup gives a pointer that is null when the field is missing. A missing name is
        // passed on as none, which keeps it apart from a name that is present but empty.
        const QString* name = record.fields().find(QStringLiteral("name"));
        return vaultFileIcon(name ? std::optional<QString>(*name) : std::nullopt);
    }
    return vaultKindIcon(record.kind());
}

// Creates a new widget on each call. Qt deletes it with its parent; when no parent is given, the
// caller has to place it in one or delete it.
QWidget* vaultRecordLeading(const VaultRecord& record, QWidget* parent)
{
    const QString& kind = record.kind();
    if (kind == kVaultKindLogin || kind == kVaultKindTotp || kind == kVaultKindPasskey) {
        mosswick::ServiceAvatar::Options o;
        o.candidates = vaultServiceCandidates(record);
        o.name = record.title();
        o.color = vaultKindColor(kind);
        o.size = mosswick::kServiceAvatarSize;
        return new mosswick::ServiceAvatar(std::move(o), parent);
    }
    return new mosswick::IconView(vaultRecordIcon(record), kVaultRecordIconSize, vaultKindColor(kind), parent);
}

// Kinds other than codes and passkeys give none, logins included, so their subtitle is the
// modified label.
std::optional<QString> vaultRecordAccount(const VaultRecord& record)
{
    if (record.kind() == kVaultKindTotp) {
        return trimmedField(record, QStringLiteral("account"));
    }
    if (record.kind() == kVaultKindPasskey) {
        if (auto name = trimmedField(record, QStringLiteral("userName"))) {
            return name;
        }
        return trimmedField(record, QStringLiteral("userDisplayName"));
    }
    return std::nullopt;
}

std::optional<QString> vaultModifiedLabel(const base::Clock& clock, const AppLocalizations& texts,
                                          const VaultRecord& record)
{
    // Validity is tested first because an invalid time has no meaningful millisecond value. The
    // second test drops zero and negative times, so a record whose time was never set does not
    // show a date around 1970.
    if (!record.updatedAt().isValid() || record.updatedAt().toMSecsSinceEpoch() <= 0) {
        return std::nullopt;
    }
    return formatChatListTime(clock, texts, record.updatedAt(), true);
}

// Applies the same two tests as the overload above, but hands the formatter a widget in place of a
// clock and texts. A change to the tests belongs in both.
std::optional<QString> vaultModifiedLabel(const QWidget* context, const VaultRecord& record)
{
    if (!record.updatedAt().isValid() || record.updatedAt().toMSecsSinceEpoch() <= 0) {
        return std::nullopt;
    }
    return formatChatListTime(context, record.updatedAt(), true);
}

// A code with the account "ann" shows "ann" and not its date. A passkey whose two names are both
// blank falls through to the date, and the result is none only when the date is missing as well.
std::optional<QString> vaultRecordSubtitle(const base::Clock& clock, const AppLocalizations& texts,
                                           const VaultRecord& record)
{
    if (auto account = vaultRecordAccount(record)) {
        return account;
    }
    return vaultModifiedLabel(clock, texts, record);
}

std::optional<QString> vaultRecordSubtitle(const QWidget* context, const VaultRecord& record)
{
    if (auto account = vaultRecordAccount(record)) {
        return account;
    }
    return vaultModifiedLabel(context, record);
}

QString vaultFieldLabel(const AppLocalizations& texts, const QString& key)
{
    using Label = QString (AppLocalizations::*)() const;
    // Built once and shared by later calls. It holds getters instead of finished strings, so a
    // call with texts in another language still gets the right label.
    static const QHash<QString, Label> labels{
        {QStringLiteral("site"), &AppLocalizations::vaultFieldSite},
        {QStringLiteral("login"), &AppLocalizations::vaultFieldLogin},
        {QStringLiteral("password"), &AppLocalizations::vaultFieldPassword},
        {QStringLiteral("holder"), &AppLocalizations::vaultFieldHolder},
        {QStringLiteral("pan"), &AppLocalizations::vaultFieldPan},
        {QStringLiteral("exp"), &AppLocalizations::vaultFieldExp},
        {QStringLiteral("cvv"), &AppLocalizations::vaultFieldCvv},
        {QStringLiteral("billingAddress"), &AppLocalizations::vaultFieldBillingAddress},
        {QStringLiteral("name"), &AppLocalizations::vaultFieldName},
        {QStringLiteral("birthdate"), &AppLocalizations::vaultFieldBirthdate},
        {QStringLiteral("phone"), &AppLocalizations::vaultFieldPhone},
        {QStringLiteral("email"), &AppLocalizations::vaultFieldEmail},
        {QStringLiteral("address"), &AppLocalizations::vaultFieldAddress},
        {QStringLiteral("text"), &AppLocalizations::vaultFieldText},
        {QStringLiteral("items"), &AppLocalizations::vaultFieldItems},
        {QStringLiteral("secret"), &AppLocalizations::vaultFieldTotpSecret},
        {QStringLiteral("issuer"), &AppLocalizations::vaultFieldTotpIssuer},
        {QStringLiteral("account"), &AppLocalizations::vaultFieldTotpAccount},
        {QStringLiteral("algorithm"), &AppLocalizations::vaultFieldTotpAlgorithm},
        {QStringLiteral("digits"), &AppLocalizations::vaultFieldTotpDigits},
        {QStringLiteral("period"), &AppLocalizations::vaultFieldTotpPeriod},
        {QStringLiteral("rpId"), &AppLocalizations::vaultFieldPasskeyRpId},
        {QStringLiteral("rpName"), &AppLocalizations::vaultFieldPasskeyRpName},
        {QStringLiteral("userName"), &AppLocalizations::vaultFieldPasskeyUserName},
        {QStringLiteral("userDisplayName"), &AppLocalizations::vaultFieldPasskeyUserDisplayName},
    };
    const auto it = labels.constFind(key);
    return it == labels.constEnd() ? key : (texts.*(it.value()))();
}

QString vaultFieldSpecLabel(const AppLocalizations& texts, const VaultFieldSpec& spec)
{
    // A custom field is settled here and never reaches the table of known keys, so one whose key
    // happens to be "login" is not given the built-in login label.
    if (spec.custom) {
        return spec.label && !spec.label->isEmpty() ? *spec.label : spec.key;
    }
    return vaultFieldLabel(texts, spec.key);
}

// Keeps the order that vaultRecordFields gives. A value is tested without trimming, so one made of
// spaces stays in the list. Specs and values are copied into the pairs, so the list does not
// depend on the record afterwards.
QList<std::pair<VaultFieldSpec, QString>> vaultFilledFields(const VaultRecord& record)
{
    QList<std::pair<VaultFieldSpec, QString>> filled;
    for (const VaultFieldSpec& spec : vaultRecordFields(record)) {
        const QString* value = record.fields().find(spec.key);
        if (value && !value->isEmpty()) {
            filled.append({spec, *value});
        }
    }
    return filled;
}

// The number of fields in the spec decides, not the kind's name, so any kind with exactly one
// field is treated as a note. An empty string means such a kind without text, while none means the
// kind is unknown or has another number of fields.
std::optional<QString> vaultNoteText(const VaultRecord& record)
{
    const VaultKindSpec* spec = vaultKindSpec(record.kind());
    if (!spec || spec->fields.size() != 1) {
        return std::nullopt;
    }
    return record.fields().value(spec->fields.first().key);
}

// A single-field kind becomes the title, a blank line and the bare text, with no label. Other
// records start with the title and add one "label: value" line per filled field, so a record with
// two filled fields gives three lines.
QString vaultRecordText(const AppLocalizations& texts, const QLocale& locale, const VaultRecord& record)
{
    if (const std::optional<QString> note = vaultNoteText(record)) {
        return record.title() + QStringLiteral("\n\n") + *note;
    }
    QStringList lines{record.title()};
    for (const auto& [spec, value] : vaultFilledFields(record)) {
        QString shown = value;
        // Dates are stored in ISO form and shown in the locale's short form. A value that does not
        // parse stays as it was stored, so nothing is lost from the copied text.
        if (spec.input == VaultFieldInput::date) {
            if (const std::optional<QDate> date = parseVaultIsoDate(value)) {
                shown = locale.toString(*date, QLocale::ShortFormat);
            }
        }
        lines << vaultFieldSpecLabel(texts, spec) + QStringLiteral(": ") + shown;
    }
    return lines.join(QLatin1Char('\n'));
}

QString vaultFolderPathLabel(const AppLocalizations& texts, const QHash<QString, VaultFolder>& byId,
                             const std::optional<QString>& folderId)
{
    const QStringList names = vaultFolderPathNames(byId, folderId);
    // The root and an unknown folder both give an empty list of names. Returning early avoids a
    // trailing " / " after the vault's name.
    if (names.isEmpty()) {
        return texts.tabVault();
    }
    return texts.tabVault() + QStringLiteral(" / ") + names.join(QStringLiteral(" / "));
}

const mosswick::Icon& vaultFolderIcon(bool hasContent)
{
    return hasContent ? topicIcon() : folderIcon();
}

// The drawing sits in the unnamed namespace above, so other sources reach it through this
// function; the two below work the same way.
const mosswick::Icon& vaultFolderOutlinedIcon()
{
    return folderOutlined();
}

const mosswick::Icon& vaultFolderOpenIcon()
{
    return folderOpen();
}

const mosswick::Icon& vaultKeyOffIcon()
{
    return keyOff();
}

} // namespace app
