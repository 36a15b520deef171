#pragma once

#include "app/ui/chat/chat_files.h"
#include "app/ui/chat/chat_menu.h"
#include "app/ui/chat/chat_search_screen.h"
#include "app/ui/chat/chats_screen.h"
#include "app/ui/chat/contacts.h"
#include "app/ui/chat/envelope_import.h"

namespace app {

struct ShellHooks;

// Fills the shell's imports of pasted or scanned envelopes and opened sealed files.
void bindChatImportHooks(ShellHooks& hooks, const ChatImportServices& services);

// Fills the shell's road of files dropped or opened outside any conversation.
void bindChatFileHooks(ShellHooks& hooks, const ChatFileServices& files);

// Fills the shell's add-contact scan, address preview, chat search and companion offer.
void bindContactHooks(ShellHooks& hooks, const ContactServices& contacts, const ChatSearchServices& search,
                      const ChatMenuServices& menu, const base::Clock& clock);

// Fills the shell's Chats page (a ChatsScreen over the shell's requests, selection
// and filter), the filter's chips under the shell's bar and whether it has chats.
void bindChatsScreenHooks(ShellHooks& hooks, std::function<ChatsTabParts()> parts);

} // namespace app
