#pragma once

#include "app/ui/chat/cloud_files.h"

#include <QStringList>

namespace qvtest {

// Placeholders named by the test.
struct ScriptedPlaceholders final : app::CloudPlaceholders
{
    QStringList dataless;
    [[nodiscard]] bool isDataless(const QString& path) const override { return dataless.contains(path); }
};

} // namespace qvtest
