#include "app/ui/chat/chat_shell_binding.h"

#include "app/ui/chat/qvf_import.h"
#include "app/ui/shell_hooks.h"

namespace app {

void bindChatImportHooks(ShellHooks& hooks, const ChatImportServices& services)
{
    hooks.importEnvelope = [services](QWidget* context, const QString& text, const IdentityKeys& keys, bool automatic) {
        return importEnvelope(context, services, text, keys, automatic);
    };
    hooks.importQvf = [services](QWidget* context, const QString& path, const IdentityKeys& keys) {
        return importQvf(context, services, keys, path);
    };
}

} // namespace app
