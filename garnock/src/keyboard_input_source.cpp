/*
 * Finds the system's input language for a keyboard layout and switches to it on X11. A layout
 * becomes a language number, the number a set of XKB layout names, and the first keyboard group on
 * the server with such a name is locked. Each step that finds nothing is logged and ends the
 * attempt, so a caller learns of no failure. On other platforms the same number is looked up but
 * only written to the log.
 */
#include "garnock/src/keyboard_input_source.h"

#include <QDebug>
#include <QHash>

#include <memory>

// After Qt: the X11 headers define short macros.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace garnock {

namespace {

using namespace Qt::StringLiterals;

const QHash<QString, int>& byLanguage()
{
    static const QHash<QString, int> table{{u"en"_s, 9},  {u"ru"_s, 25}, {u"uk"_s, 34}, {u"be"_s, 35}, {u"kk"_s, 63},
                                           {u"he"_s, 13}, {u"el"_s, 8},  {u"th"_s, 30}, {u"hy"_s, 43}, {u"ka"_s, 55},
                                           {u"ar"_s, 1},  {u"fa"_s, 41}, {u"ko"_s, 18}};
    return table;
}

const QHash<QString, int>& byScript()
{
    static const QHash<QString, int> table{{kScriptLatin, 9},     {kScriptCyrillic, 25}, {kScriptHebrew, 13},
                                           {kScriptGreek, 8},     {kScriptThai, 30},     {kScriptArmenian, 43},
                                           {kScriptGeorgian, 55}, {kScriptArabic, 1},    {kScriptHangul, 18}};
    return table;
}

void logNoMapping(const KeyboardLayout& layout)
{
    qDebug().noquote() << u"[KeyboardInputSource] no lang mapping for script="_s + layout.script();
}

} // namespace

std::optional<int> primaryLanguageId(const KeyboardLayout& layout)
{
    // The language comes first because a script is coarser: "uk" gives 34, while an unlisted
    // language in Cyrillic script gets 25, the number of "ru".
    if (const auto it = byLanguage().constFind(layout.language()); it != byLanguage().cend()) {
        return *it;
    }
    if (const auto it = byScript().constFind(layout.script()); it != byScript().cend()) {
        return *it;
    }
    return std::nullopt;
}

KeyboardInputSource::~KeyboardInputSource() = default;

void UnavailableKeyboardInputSource::select(const KeyboardLayout& layout)
{
    const std::optional<int> lang = primaryLanguageId(layout);
    if (!lang) {
        logNoMapping(layout);
        return;
    }
    qDebug().noquote()
        << u"[KeyboardInputSource] no input-language switch on this desktop for lang=0x%1 - skip switch"_s.arg(*lang, 0,
                                                                                                               16);
}

namespace {

// The XKB layout names of a language identifier.
QStringList xkbLayoutsOf(int languageId)
{
    static const QHash<int, QStringList> table{{9, {u"us"_s, u"gb"_s, u"au"_s, u"ie"_s, u"nz"_s, u"za"_s}},
                                               {25, {u"ru"_s}},
                                               {34, {u"ua"_s}},
                                               {35, {u"by"_s}},
                                               {63, {u"kz"_s}},
                                               {13, {u"il"_s}},
                                               {8, {u"gr"_s}},
                                               {30, {u"th"_s}},
                                               {43, {u"am"_s}},
                                               {55, {u"ge"_s}},
                                               {1, {u"ara"_s, u"eg"_s, u"iq"_s, u"sy"_s, u"ma"_s, u"dz"_s}},
                                               {41, {u"ir"_s}},
                                               {18, {u"kr"_s}}};
    // An unlisted identifier gives an empty list, which then matches no group.
    return table.value(languageId);
}

} // namespace

QStringList xkbGroupLayouts(const QByteArray& rulesNames)
{
    // For rules "evdev", model "pc105" and layouts "us,ru" the third field gives the groups "us"
    // and "ru". Empty names between commas are kept, so a position in the result stays the group
    // number.
    const QList<QByteArray> fields = rulesNames.split('\0');
    if (fields.size() < 3 || fields[2].isEmpty()) {
        return {};
    }
    QStringList layouts;
    for (const QByteArray& name : fields[2].split(',')) {
        layouts << QString::fromLatin1(name.trimmed());
    }
    return layouts;
}

std::optional<int> xkbGroupFor(int languageId, const QStringList& groupLayouts)
{
    const QStringList wanted = xkbLayoutsOf(languageId);
    // The order of the groups decides, not that of the wanted names: with "ru", "gb", "us",
    // English gives group 1.
    for (int group = 0; group < std::min<qsizetype>(groupLayouts.size(), XkbNumKbdGroups); ++group) {
        if (wanted.contains(groupLayouts[group])) {
            return group;
        }
    }
    return std::nullopt;
}

namespace {

void logSkip(const QString& why)
{
    qDebug().noquote() << u"[KeyboardInputSource] x11 select failed: "_s + why;
}

void logNoLayout(int lang)
{
    qDebug().noquote() << u"[KeyboardInputSource] no installed layout for lang=0x%1 - skip switch"_s.arg(lang, 0, 16);
}

// The server's rules names, read from the root window.
QByteArray rulesNamesOf(Display* display)
{
    // True asks for an existing atom only, so a server that has none gives None and isn't made to
    // create it.
    const Atom property = XInternAtom(display, "_XKB_RULES_NAMES", True);
    if (property == None) {
        return {};
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    QByteArray names;
    // Success alone isn't enough: Xlib also returns it when the window lacks the property or holds
    // it with another type. The length 1024 counts units of four bytes, so at most 4096 bytes are
    // read.
    if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1024, False, XA_STRING, &type, &format,
                           &count, &after, &data) == Success &&
        type == XA_STRING && format == 8 && data) {
        // The count is passed because the value contains zero bytes, at which a C string would
        // end.
        names = QByteArray(reinterpret_cast<const char*>(data), qsizetype(count));
    }
    // The buffer belongs to the caller, also when the checks above refused its content.
    if (data) {
        XFree(data);
    }
    return names;
}

} // namespace

void X11KeyboardInputSource::select(const KeyboardLayout& layout)
{
    const std::optional<int> lang = primaryLanguageId(layout);
    if (!lang) {
        logNoMapping(layout);
        return;
    }
    // A connection opened for this call alone; the deleter closes it on each way out and isn't run
    // when opening failed.
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), &XCloseDisplay);
    if (!display) {
        logSkip(u"no display"_s);
        return;
    }
    int opcode = 0;
    int event = 0;
    int error = 0;
    int major = XkbMajorVersion;
    int minor = XkbMinorVersion;
    if (!XkbQueryExtension(display.get(), &opcode, &event, &error, &major, &minor)) {
        logSkip(u"no keyboard extension"_s);
        return;
    }
    const std::optional<int> group = xkbGroupFor(*lang, xkbGroupLayouts(rulesNamesOf(display.get())));
    if (!group) {
        logNoLayout(*lang);
        return;
    }
    if (!XkbLockGroup(display.get(), XkbUseCoreKbd, unsigned(*group))) {
        logSkip(u"the group was not locked"_s);
    }
    // Closing the display sends the request.
}

std::unique_ptr<KeyboardInputSource> keyboardInputSourceFor(const QString& platformName)
{
    // Each other name, an empty one included, gets the log-only source, so the result is never
    // null.
    if (platformName == u"xcb"_s) {
        return std::make_unique<X11KeyboardInputSource>();
    }
    return std::make_unique<UnavailableKeyboardInputSource>();
}

} // namespace garnock
