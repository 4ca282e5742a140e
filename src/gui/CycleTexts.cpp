/*
 * Builds the main window's status line and the per-server desktop notices from a cycle's outcome
 * as ready-made texts, keeping nothing between calls.
 */
#include "gui/CycleTexts.h"

namespace gui {

QString LastCycleText(const app::LocalTime& end, int failedServers)
{
    // Fields are zero-padded, the year to four digits and the rest to two, in year.month.day
    // hour:minute:second order.
    const QString when = QString::asprintf("%04d.%02d.%02d %02d:%02d:%02d", end.Year, end.Month, end.Day, end.Hour,
                                           end.Minute, end.Second);
    if (failedServers == 0)
        return QString::fromUtf8("Az utolsó kapcsolat vége: %1, rendben.").arg(when);
    return QString::fromUtf8("Az utolsó kapcsolat vége: %1, %2 szerver sikertelen.").arg(when).arg(failedServers);
}

QString NoCycleYetText()
{
    return QString::fromUtf8("Még nem volt kapcsolat.");
}

std::vector<ServerNotice> ServerNotices(const std::vector<bool>& failedBefore, const app::CycleOutcome& outcome)
{
    std::vector<ServerNotice> notices;
    for (std::size_t i = 0; i < outcome.Servers.size(); ++i) {
        const app::CycleOutcome::Server& server = outcome.Servers[i];
        const bool failing = !server.Error.empty();
        // A server not listed in failedBefore counts as having been fine, so its first failure is
        // reported and its first success is not.
        if (failing == (i < failedBefore.size() && failedBefore[i]))
            continue;
        const QString which =
            QString::fromUtf8("A(z) %1. szerver (%2)").arg(QString::number(i + 1), QString::fromStdString(server.Name));
        notices.push_back(
            {failing,
             failing
                 ? QString::fromUtf8("%1 kapcsolata sikertelen: %2").arg(which, QString::fromStdString(server.Error))
                 : QString::fromUtf8("%1 kapcsolata ismét rendben.").arg(which)});
    }
    return notices;
}

}  // namespace gui
