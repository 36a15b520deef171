/*
 * Holds the fixed table of plug-in libraries and registers those that have a function with an
 * engine. The table is built once and shared by all callers, while registration runs once per
 * call, for the engine given.
 */
#include "runner/plugin_registrations.h"

#include "engine/engine.h"
#include "plugins/dorrivel/dorrivel_plugin.h"
#include "runner/link_plugin.h"

namespace runner {

namespace {

// Registration follows the position in this list, not the `order` number, so the two must be kept
// in step. An entry with a null function is listed but not registered; to bring one into use, put
// its function in place of the null.
std::vector<PluginRegistration> makeRegistrations()
{
    const PluginRegisterFunction spellCheck = &DorrivelPluginCApiRegisterWithRegistrar;
    return {
        {1, "link handling", QString::fromLatin1(kLinkRegistrarName), &LinkHandlingPluginRegisterWithRegistrar},
        {2, "spell checking", QStringLiteral("DorrivelPluginCApi"), spellCheck},
        {3, "file drop", QStringLiteral("FileDropPlugin"), nullptr},
        {4, "emoji support", QStringLiteral("EmojiSupportPlugin"), nullptr},
        {5, "file pickers", QStringLiteral("FilePickersPlugin"), nullptr},
        {6, "secure storage", QStringLiteral("SecureStoragePlugin"), nullptr},
        {7, "engine context", QStringLiteral("EngineContextPlugin"), nullptr},
        {8, "audio playback", QStringLiteral("AudioPlaybackPlugin"), nullptr},
        {9, "local authentication", QStringLiteral("LocalAuthenticationPlugin"), nullptr},
        {10, "printing", QStringLiteral("PrintingPlugin"), nullptr},
        {11, "audio recording", QStringLiteral("AudioRecordingPlugin"), nullptr},
        {12, "screen information", QStringLiteral("ScreenInformationPlugin"), nullptr},
        {13, "sharing", QStringLiteral("SharingPlugin"), nullptr},
        {14, "clipboard formats", QStringLiteral("ClipboardFormatsPlugin"), nullptr},
        {15, "URL launching", QStringLiteral("UrlLaunchingPlugin"), nullptr},
        {16, "video playback", QStringLiteral("VideoPlaybackPlugin"), nullptr},
        {17, "window management", QStringLiteral("WindowManagementPlugin"), nullptr},
    };
}

} // namespace

const std::vector<PluginRegistration>& pluginRegistrations()
{
    // Built on the first call, which the language makes thread-safe, and kept until the program
    // ends, so the returned reference stays valid.
    static const std::vector<PluginRegistration> registrations = makeRegistrations();
    return registrations;
}

void registerPlugInLibraries(engine::Engine& engine)
{
    for (const PluginRegistration& registration : pluginRegistrations()) {
        // The test comes before the registrar is asked for, so the engine gets no request for a
        // library without a function. With the table above, only entries 1 and 2 pass.
        if (registration.registerWithRegistrar) {
            registration.registerWithRegistrar(&engine.registrarForPlugin(registration.registrarName));
        }
    }
}

} // namespace runner
