/*
 * Serves spell-check method calls by queueing each accepted one as a job for a shared
 * WinSpellChecker. handleSpellCall decodes and screens the arguments, enqueue appends the job, and
 * startNext moves the front job to a worker. The worker posts its answer to the application
 * object, where finish replies and starts the next job. _running holds the reply of the job in
 * flight and doubles as the busy mark, which gives the unlocked checker one job at a time and
 * keeps queued answers in call order.
 */
#include "plugins/dorrivel/dorrivel_plugin.h"

#include "base/isolate_task.h"
#include "dorrivel/src/spell_check_channel.h"
#include "plugins/dorrivel/win_spell_checker.h"

#include <QCoreApplication>

namespace dorrivel {

namespace {

namespace channel = spell_channel;

const QString kTextKey(channel::kTextKey);
const QString kLanguageKey(channel::kLanguageKey);
const QString kStartKey(channel::kStartKey);
const QString kEndKey(channel::kEndKey);
const QString kTextTooLongMessage = QStringLiteral("the text is longer than the spell checker takes");

QString textArgument(const engine::EncodableValue& arguments, const QString& key)
{
    return arguments.member(key).stringOr();
}

// A 64-bit value is cut to its low 32 bits; anything else reads as -1.
std::int32_t indexArgument(const engine::EncodableValue& arguments, const QString& key)
{
    // Going through the unsigned type keeps the low bits: 4294967301 becomes 5, and 4294967295
    // becomes -1, which suggestSpelling turns down as a negative index.
    const std::optional<std::int64_t> value = arguments.member(key).integer();
    return value ? static_cast<std::int32_t>(static_cast<std::uint32_t>(*value)) : -1;
}

engine::EncodableValue rangesValue(const std::vector<SpellRange>& ranges)
{
    engine::EncodableList list;
    list.reserve(ranges.size());
    for (const SpellRange& range : ranges) {
        list.emplace_back(engine::EncodableMap{{kStartKey, range.start}, {kEndKey, range.end}});
    }
    return list;
}

engine::EncodableValue textsValue(const QStringList& texts)
{
    engine::EncodableList list;
    list.reserve(static_cast<std::size_t>(texts.size()));
    for (const QString& text : texts) {
        list.emplace_back(text);
    }
    return list;
}

} // namespace

DorrivelPlugin::DorrivelPlugin(engine::PluginRegistrar& registrar, QString dictionaryFolder)
    : _checker(std::make_shared<WinSpellChecker>(std::move(dictionaryFolder))),
      _gate(std::make_shared<Gate>(Gate{this})), _channel(registrar.messenger(), QString(channel::kName))
{
    _channel.setMethodCallHandler(
        [this](const engine::MethodCall& call, engine::MethodResult result) { handleSpellCall(call, result); });
}

DorrivelPlugin::~DorrivelPlugin()
{
    // Goes first, so that an answer a worker has posted or will still post finds the gate expired
    // and does not reach a destroyed plug-in.
    _gate.reset();
    // Calls still waiting get what a failed check gets.
    if (_running) {
        // The worker's own answer will be dropped, so the call in flight has to be answered here
        // or its caller would wait on.
        _running->success(engine::EncodableList{});
    }
    for (Job& job : _queue) {
        job.result.success(engine::EncodableList{});
    }
}

void DorrivelPlugin::handleSpellCall(const engine::MethodCall& call, engine::MethodResult result)
{
    const bool check = call.method == channel::kCheckMethod;
    // Unknown methods and overlong texts are answered on the spot, ahead of calls still queued.
    if (!check && call.method != channel::kSuggestMethod) {
        result.notImplemented();
        return;
    }
    // Arguments that are not a map read as empty texts and -1 indexes.
    QString text = textArgument(call.arguments, kTextKey);
    QString language = textArgument(call.arguments, kLanguageKey);
    // The limit itself passes: 262144 units are accepted, 262145 are refused.
    if (text.size() > kMaxTextUnits) {
        result.error(QString::fromLatin1(kTextTooLongCode), kTextTooLongMessage);
        return;
    }
    if (check) {
        // The closure owns both strings, because the job may run after this call has returned.
        enqueue({std::move(result), [text = std::move(text), language = std::move(language)](WinSpellChecker& c) {
                     return rangesValue(c.checkSpelling(text, language));
                 }});
        return;
    }
    const std::int32_t start = indexArgument(call.arguments, kStartKey);
    const std::int32_t end = indexArgument(call.arguments, kEndKey);
    enqueue(
        {std::move(result), [text = std::move(text), language = std::move(language), start, end](WinSpellChecker& c) {
             return textsValue(c.suggestSpelling(text, start, end, language));
         }});
}

void DorrivelPlugin::enqueue(Job job)
{
    _queue.push_back(std::move(job));
    startNext();
}

void DorrivelPlugin::startNext()
{
    // A busy plug-in leaves the job in the queue; finish comes back here for it.
    if (_running || _queue.empty()) {
        return;
    }
    Job job = std::move(_queue.front());
    _queue.pop_front();
    _running = std::move(job.result);
    // The worker gets a weak reference; a shared one would keep the gate open after the destructor
    // drops it. The checker is captured as shared, so a job still running keeps it alive.
    std::weak_ptr<Gate> gate = _gate;
    (void)base::runInWorker([checker = _checker, work = std::move(job.work), gate]() {
        engine::EncodableValue answer;
        // An exception has to end as an answer too: without the call to finish, _running would
        // stay set and the queue would stop.
        try {
            answer = work(*checker);
        } catch (...) {
            answer = engine::EncodableList{}; // the checker failed: nothing is reported misspelled
        }
        // The application object outlives every plug-in; the gate tells whether this one is still there.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [gate, answer = std::move(answer)]() mutable {
                if (const std::shared_ptr<Gate> open = gate.lock()) {
                    open->plugin->finish(std::move(answer));
                }
            },
            Qt::QueuedConnection);
    });
}

void DorrivelPlugin::finish(engine::EncodableValue answer)
{
    if (_running) {
        _running->success(std::move(answer));
        // Must be cleared before startNext, which returns at once while a reply is pending.
        _running.reset();
    }
    startNext();
}

void registerSpellCheckPlugin(engine::PluginRegistrar& registrar, const QString& dictionaryFolder)
{
    registrar.addPlugin(std::make_unique<DorrivelPlugin>(registrar, dictionaryFolder));
}

} // namespace dorrivel

extern "C" void DorrivelPluginCApiRegisterWithRegistrar(engine::PluginRegistrarRef registrar)
{
    dorrivel::registerSpellCheckPlugin(*registrar, QString::fromLatin1(dorrivel::kDefaultDictionaryFolder));
}
