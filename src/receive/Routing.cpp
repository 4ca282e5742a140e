// Which inbox a message belongs to, and what happens to foreign mail.

#include "receive/Pop3Thread.h"

#include "coders/MailCodeDecode.h"
#include "mail/LumoMsg.h"
#include "platform/PlatformError.h"
#include "qorvutils/QorvExceptBase.h"
#include "receive/Identification.h"

const stInBox* thPop3Thread::Identify(const stServer& S, int i)
{
    MailCodeDecode decoder;
    for (const stInBox& B : S.InBoxes) {
        TLumoMsg& message = Message(i);
        std::string K;
        switch (B.IdentFrom) {
        case ifBody:
            if (!BodyLoaded && !RetrieveFull(i))
                continue;  // a later body rule tries the fetch again
            K = BodyText;
            break;
        case ifSender:
            K = receive::SenderKey(message.From);
            break;
        default:
            receive::SenderKey(message.From);  // subject rules lower-case the sender too
            K = message.Subject;
            break;
        }
        if (receive::KeyMatches(B, K, decoder))
            return &B;
    }
    return nullptr;
}

bool thPop3Thread::HandleForeign(const stServer& S, int i)
{
    switch (S.ForeignHanding) {
    case fhDelete:
        return true;
    case fhMoveTo:
        // A message that cannot be copied is logged and stays on the server;
        // it must not hold up the messages after it.
        try {
            return CopyForeign(S, i);
        } catch (const platform::Error& e) {
            ReportStatus(e.what());
        } catch (const QorvExceptBase& e) {
            LogError(e);
        }
        return false;
    default:
        return false;
    }
}

bool thPop3Thread::CopyForeign(const stServer& S, int i)
{
    if (!BodyLoaded && !RetrieveFull(i))
        return false;
    TLumoMsg& message = Message(i);
    const std::vector<std::string> dangerous = receive::DangerousAttachments(message);
    for (const std::string& name : dangerous)
        LogText("Veszélyes, rendszerfelülírásra alkalmas fájl (" + name + ") érkezett a " + message.From +
                " címről.");
    if (!dangerous.empty())
        return true;

    const std::string folder = receive::ForeignFolder(S.ForeignDirRoot, S.ForeignDirType, Cycle);
    const std::string mailFile = receive::RebuildMailFile(message, tempFolder_.Path());
    receive::StagedFiles files(*options_.FileOps, [this](const std::string& text) { LogText(text); });
    files.Add(folder, Cycle.CycleStamp + MsgOrdinal + ".eml", mailFile);
    files.Commit();
    return true;
}
