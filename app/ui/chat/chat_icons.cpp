/*
 * Defines the accessors for the chat icons, each one a function made by a macro from a name and an
 * outline written in SVG path syntax. An icon is built inside its accessor on the first call and
 * kept in a static there, so later calls return a reference to the same object, which stays valid
 * until static objects are destroyed at exit. The accessors share no state and can be called in
 * any order. Adding an icon takes one macro use here and a matching declaration in the header,
 * because the macro writes only the definition.
 */
#include "app/ui/chat/chat_icons.h"

namespace app::chat_icons {

// Expands to a whole function definition, so its uses stand at namespace scope and need no
// semicolon. The function-local static is initialised once, even when two threads make the first
// call together, and nothing is built for an icon that is not asked for. QStringLiteral needs a
// literal, so the path has to be written out in the macro's use and cannot be a variable. Both
// macros are undefined at the end, which keeps their names from reaching code that comes after
// them.
#define QV_CHAT_ICON(name, path)                                                                                       \
    const mosswick::Icon& name()                                                                                       \
    {                                                                                                                  \
        static const mosswick::Icon icon = mosswick::Icon::fromPath(QStringLiteral(path));                             \
        return icon;                                                                                                   \
    }

// Arrows that point along the reading direction turn round in right-to-left languages.
#define QV_CHAT_ICON_MIRRORED(name, path)                                                                              \
    const mosswick::Icon& name()                                                                                       \
    {                                                                                                                  \
        static const mosswick::Icon icon = mosswick::Icon::fromPath(QStringLiteral(path), true);                       \
        return icon;                                                                                                   \
    }

// In the paths a capital letter takes absolute coordinates and a small one takes offsets from the
// current point: here the line reaches 18.18 21, and "l-1.64-7.03" then leads to 16.54 13.97. Long
// paths are split into adjacent literals that are joined with nothing between them, so a space at
// a split must stay. In the next icon "L22 " and "9.24z" join to "L22 9.24z"; without the space
// they would read "L229.24z".
QV_CHAT_ICON(star, "M12 17.27 18.18 21l-1.64-7.03L22 9.24l-7.19-.61L12 2 9.19 8.63 2 9.24l5.46 4.73L5.82 21z")
QV_CHAT_ICON(starOutline, "M22 9.24l-7.19-.62L12 2 9.19 8.63 2 9.24l5.46 4.73L5.82 21 12 17.27 18.18 21l-1.63-7.03L22 "
                          "9.24zM12 15.4l-3.76 2.27 1-4.28-3.32-2.88 4.38-.38L12 6.1l1.71 4.04 4.38.38-3.32 2.88 1 "
                          "4.28L12 15.4z")
QV_CHAT_ICON(personAdd, "M15 12c2.21 0 4-1.79 4-4s-1.79-4-4-4-4 1.79-4 4 1.79 4 4 4zm-9-2V7H4v3H1v2h3v3h2v-3h3v-2H6zm9 "
                        "4c-2.67 0-8 1.34-8 4v2h16v-2c0-2.66-5.33-4-8-4z")
QV_CHAT_ICON(chatBubble, "M20 2H4c-1.1 0-2 .9-2 2v18l4-4h14c1.1 0 2-.9 2-2V4c0-1.1-.9-2-2-2zm0 14H6l-2 2V4h16v12z")
QV_CHAT_ICON(doneAll, "M18 7l-1.41-1.41-6.34 6.34 1.41 1.41L18 7zm4.24-1.41L11.66 16.17 7.48 12l-1.41 1.41L11.66 19l12-12"
                      "-1.42-1.41zM.41 13.41L6 19l1.41-1.41L1.83 12 .41 13.41z")
QV_CHAT_ICON(cleaning, "M15 16h4v2h-4zm0-8h7v2h-7zm0 4h6v2h-6zM3 18c0 1.1.9 2 2 2h6c1.1 0 2-.9 2-2V8H3v10zM14 5h-3l-1-1H6"
                       "L5 5H2v2h12z")
QV_CHAT_ICON(history, "M13 3a9 9 0 0 0-9 9H1l3.89 3.89.07.14L9 12H6c0-3.87 3.13-7 7-7s7 3.13 7 7-3.13 7-7 7c-1.93 0"
                      "-3.68-.79-4.94-2.06l-1.42 1.42A8.954 8.954 0 0 0 13 21a9 9 0 0 0 0-18zm-1 5v5l4.28 2.54.72-1.21"
                      "-3.5-2.08V8H12z")
QV_CHAT_ICON(folder, "M10 4H4c-1.1 0-1.99.9-1.99 2L2 18c0 1.1.9 2 2 2h16c1.1 0 2-.9 2-2V8c0-1.1-.9-2-2-2h-8l-2-2z")
QV_CHAT_ICON(schedule, "M11.99 2C6.47 2 2 6.48 2 12s4.47 10 9.99 10C17.52 22 22 17.52 22 12S17.52 2 11.99 2zM12 20c-4.42"
                       " 0-8-3.58-8-8s3.58-8 8-8 8 3.58 8 8-3.58 8-8 8zm.5-13H11v6l5.25 3.15.75-1.23-4.5-2.67z")
QV_CHAT_ICON_MIRRORED(logout, "M17 7l-1.41 1.41L18.17 11H8v2h10.17l-2.58 2.58L17 17l5-5zM4 5h8V3H4c-1.1 0-2 .9-2 2v14c0 1.1.9 2 2 "
                     "2h8v-2H4V5z")

QV_CHAT_ICON(
    visibilityOutlined,
    "M12 6c3.79 0 7.17 2.13 8.82 5.5C19.17 14.87 15.79 17 12 17s-7.17-2.13-8.82-5.5C4.83 8.13 8.21 6 12 6m0-2"
    "C7 4 2.73 7.11 1 11.5 2.73 15.89 7 19 12 19s9.27-3.11 11-7.5C21.27 7.11 17 4 12 4zm0 5c1.38 0 2.5 1.12 2.5 "
    "2.5S13.38 14 12 14s-2.5-1.12-2.5-2.5S10.62 9 12 9m0-2c-2.48 0-4.5 2.02-4.5 4.5S9.52 16 12 16s4.5-2.02 "
    "4.5-4.5S14.48 7 12 7z")
QV_CHAT_ICON(playCircleOutlined, "M10 16.5l6-4.5-6-4.5v9zM12 2C6.48 2 2 6.48 2 12s4.48 10 10 10 10-4.48 10-10S17.52 2 "
                                 "12 2zm0 18c-4.41 0-8-3.59-8-8s3.59-8 8-8 8 3.59 8 8-3.59 8-8 8z")
QV_CHAT_ICON(editOutlined,
             "M14.06 9.02l.92.92L5.92 19H5v-.92l9.06-9.06M17.66 3c-.25 0-.51.1-.7.29l-1.83 1.83 3.75 3.75 "
             "1.83-1.83c.39-.39.39-1.02 0-1.41l-2.34-2.34c-.2-.2-.45-.29-.71-.29zm-3.6 3.19L3 17.25V21h3.75"
             "L17.81 9.94l-3.75-3.75z")
QV_CHAT_ICON(lockOutlined, "M18 8h-1V6c0-2.76-2.24-5-5-5S7 3.24 7 6v2H6c-1.1 0-2 .9-2 2v10c0 1.1.9 2 2 2h12c1.1 0 2-.9 "
                           "2-2V10c0-1.1-.9-2-2-2zM9 6c0-1.66 1.34-3 3-3s3 1.34 3 3v2H9V6zm9 14H6V10h12v10zm-6-3c1.1 0 "
                           "2-.9 2-2s-.9-2-2-2-2 .9-2 2 .9 2 2 2z")
QV_CHAT_ICON(dataObject,
             "M4 7v2c0 .55-.45 1-1 1H2v4h1c.55 0 1 .45 1 1v2c0 1.65 1.35 3 3 3h3v-2H7c-.55 0-1-.45-1-1v-2"
             "c0-1.3-.84-2.42-2-2.83v-.34C5.16 11.42 6 10.3 6 9V7c0-.55.45-1 1-1h3V4H7C5.35 4 4 5.35 4 7zm17 3"
             "c-.55 0-1-.45-1-1V7c0-1.65-1.35-3-3-3h-3v2h3c.55 0 1 .45 1 1v2c0 1.3.84 2.42 2 2.83v.34c-1.16.41-2 "
             "1.52-2 2.83v2c0 .55-.45 1-1 1h-3v2h3c1.65 0 3-1.35 3-3v-2c0-.55.45-1 1-1h1v-4h-1z")
QV_CHAT_ICON(flagOutlined, "M14 6l-1-2H5v17h2v-7h5l1 2h7V6h-6zm4 8h-4l-1-2H7V6h5l1 2h5v6z")

#undef QV_CHAT_ICON
#undef QV_CHAT_ICON_MIRRORED

} // namespace app::chat_icons
