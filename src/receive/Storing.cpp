// Storing a matched message into its inbox folder.

#include "receive/Pop3Thread.h"

#include "coders/FileDataHandler.h"
#include "mail/LumoMsg.h"
#include "receive/PreservedNames.h"
#include "receive/SafeName.h"

#include <set>

bool thPop3Thread::StoreMatched(int i, const stInBox& B)
{
    TLumoMsg& message = Message(i);
    const std::string base = Cycle.CycleStamp + MsgOrdinal;
    receive::StagedFiles files(*options_.FileOps, [this](const std::string& text) { LogText(text); });

    if (!B.SubjectFileExt.empty())
        files.Add(B.Dir, base + "." + B.SubjectFileExt, message.Subject);
    if (!BodyLoaded && !RetrieveFull(i))
        return false;
    std::string body = BodyText;
    const std::vector<stNamePair> preserved = receive::TakePreservedNames(body);
    if (!B.BodyFileExt.empty())
        files.Add(B.Dir, base + "." + B.BodyFileExt, body);

    if (preserved.empty()) {
        StageAttachments(message, B, base, files);
    } else {
        // Each pair names the attachment it travelled as; every attachment a
        // pair names is stored under the pair's name, each attachment once.
        std::set<const TAttachedFile*> taken;
        for (const stNamePair& pair : preserved) {
            for (const TAttachedFile& file : message.AttachedFiles) {
                if (file.FileName != pair.Value || taken.count(&file))
                    continue;
                taken.insert(&file);
                const std::string name = receive::SafeFileName(pair.Name, base + ".dat");
                if (name != pair.Name)
                    LogText("Nem biztonságos fájlnév (" + receive::Printable(pair.Name) + ") helyett: " +
                            B.Dir + "/" + name);
                files.Add(B.Dir, name, file.Body);
                break;
            }
        }
    }

    files.Commit();
    for (const stProcess& process : B.Processes)
        if (process.CallType != pcDisabled)
            ProcessMap.emplace(process.Name, process.CallType);
    return true;
}

void thPop3Thread::StageAttachments(TLumoMsg& message, const stInBox& B, const std::string& base,
                                    receive::StagedFiles& files)
{
    std::vector<std::string> names;
    for (const TAttachedFile& file : message.AttachedFiles)
        names.push_back(file.FileName);

    for (const stAttachment& R : B.Attachments) {
        const std::string target = B.Dir + "/" + base + "." + R.Ext;
        std::string first;
        switch (FileDataHandler::FindByMask(names, R.Name, first)) {
        case FileDataHandler::kOk:
            break;
        case FileDataHandler::kSeveral:
            LogText("Több a " + R.Name + " maszknak megfelő is létezik! (" + target + ")");
            break;
        case FileDataHandler::kMaskError:
            LogText("A " + R.Name + " maszk hibás! (" + target + ")");
            continue;
        default:
            LogText("A " + R.Name + " maszknak megfelő nem létezik! (" + target + ")");
            continue;
        }
        for (const TAttachedFile& file : message.AttachedFiles) {
            if (file.FileName == first) {
                files.Add(B.Dir, base + "." + R.Ext, file.Body);
                break;
            }
        }
    }
}
