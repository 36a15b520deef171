#include "app/ui/chat/chat_icons.h"

namespace app::chat_icons {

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

#undef QV_CHAT_ICON
#undef QV_CHAT_ICON_MIRRORED

} // namespace app::chat_icons
