#include "gui/ProgramIcon.h"

// The resource lives in a static library: it is registered by hand, once.
static void RegisterResources()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(vendalorn);
        return true;
    }();
    (void)registered;
}

namespace gui {

QIcon ProgramIcon()
{
    RegisterResources();
    return QIcon(QStringLiteral(":/vendalorn.png"));
}

}  // namespace gui
