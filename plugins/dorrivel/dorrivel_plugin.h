#pragma once

#include "engine/method_channel.h"
#include "engine/plugin_registrar.h"

#include <QString>
#include <QtGlobal>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace dorrivel {

class WinSpellChecker;

inline constexpr char kPluginRegistrarName[] = "DorrivelPluginCApi";
// The longest text one call may carry, in UTF-16 units. A longer one is refused
// with kTextTooLongCode rather than checked in part.
inline constexpr qsizetype kMaxTextUnits = qsizetype{1} << 18;
inline constexpr char kTextTooLongCode[] = "text_too_long";

// Answers "dorrivel/spell_check" ("check" and "suggest") for one engine. The
// checking itself runs in a worker, one call after the other, so loading a
// dictionary never holds up the UI thread; answers come back on it in the order
// of the calls.
class DorrivelPlugin final : public engine::Plugin
{
public:
    DorrivelPlugin(engine::PluginRegistrar& registrar, QString dictionaryFolder);
    ~DorrivelPlugin() override;

    void handleSpellCall(const engine::MethodCall& call, engine::MethodResult result);

private:
    struct Job
    {
        engine::MethodResult result;
        std::function<engine::EncodableValue(WinSpellChecker&)> work;
    };
    struct Gate
    {
        DorrivelPlugin* plugin;
    };

    void enqueue(Job job);
    void startNext();
    void finish(engine::EncodableValue answer);

    std::shared_ptr<WinSpellChecker> _checker; // touched by one worker job at a time
    std::deque<Job> _queue;
    std::optional<engine::MethodResult> _running;
    std::shared_ptr<Gate> _gate; // workers' answers are dropped once it is gone
    engine::MethodChannel _channel;
};

// Creates the plug-in over the dictionaries of `dictionaryFolder` and hands it
// to the registrar.
void registerSpellCheckPlugin(engine::PluginRegistrar& registrar, const QString& dictionaryFolder);

} // namespace dorrivel

// The library's registration function: the plug-in over the system's dictionaries.
extern "C" Q_DECL_EXPORT void DorrivelPluginCApiRegisterWithRegistrar(engine::PluginRegistrarRef registrar);
