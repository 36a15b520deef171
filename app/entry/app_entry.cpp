#include "app/entry/app_entry.h"

#include <QDebug>
#include <QWidget>

namespace app {
namespace {

// Until the application's start-up exists, each entry shows an empty root.
int showEmptyRoot(engine::AppContext* context, const char* entry)
{
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("QuillvaneRoot"));
    context->setRootWidget(root);
    qDebug().noquote() << "[App]" << entry << "started with an empty root";
    return 0;
}

} // namespace
} // namespace app

QV_APP_ENTRY(main)
{
    return app::showEmptyRoot(context, "main");
}

QV_APP_ENTRY(passkeyMain)
{
    return app::showEmptyRoot(context, "passkeyMain");
}
