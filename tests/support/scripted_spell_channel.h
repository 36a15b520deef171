#pragma once

#include "dorrivel/src/spell_check_channel.h"
#include "engine/method_channel.h"

#include <deque>
#include <vector>

namespace qvtest {

// The program's side of the spelling channel, scripted: it records every call and
// answers each with the next scripted response (the last one repeats), or holds
// the answers back until released.
class ScriptedSpellChannel final
{
public:
    explicit ScriptedSpellChannel(engine::Messenger& host) : _channel(host, QString(dorrivel::spell_channel::kName))
    {
        _channel.setMethodCallHandler([this](const engine::MethodCall& call, engine::MethodResult result) {
            calls.push_back(call);
            if (holding) {
                held.push_back(result);
            } else {
                answer(result);
            }
        });
    }
    void release()
    {
        holding = false;
        for (engine::MethodResult& result : held) {
            answer(result);
        }
        held.clear();
    }

    std::deque<engine::MethodResponse> script{engine::MethodResponse::success(engine::EncodableList{})};
    std::vector<engine::MethodCall> calls;
    bool holding = false;

private:
    void answer(engine::MethodResult& result)
    {
        const engine::MethodResponse response = script.front();
        if (script.size() > 1) {
            script.pop_front();
        }
        switch (response.kind()) {
        case engine::MethodResponse::Kind::Success:
            result.success(response.value());
            break;
        case engine::MethodResponse::Kind::Error:
            result.error(response.errorCode(), response.errorMessage());
            break;
        default:
            result.notImplemented();
        }
    }

    std::vector<engine::MethodResult> held;
    engine::MethodChannel _channel;
};

} // namespace qvtest
