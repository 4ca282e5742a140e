/*
 * Handles mail that matched no inbox: it screens attachment names, picks the dated target folder,
 * rebuilds the message into a mail file and stages that file for writing. RebuildMailFile writes
 * the attachments into the cycle's temporary folder. CycleTempFolder creates that folder with
 * mkdtemp on first use and removes it recursively.
 */
#include "receive/ForeignMail.h"

#include "app/DatedFolder.h"

#include "mail/LumoMsgText.h"
#include "mail/LumoUtil.h"
#include "qorvutils/QorvExcept.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace receive {

std::vector<std::string> DangerousAttachments(const TLumoMsg& message)
{
    std::vector<std::string> names;
    for (const TAttachedFile& file : message.AttachedFiles)
        if (mail::msgtext::Upper(file.FileName).find("VENDALORN") != std::string::npos)
            names.push_back(file.FileName);
    return names;
}

std::string ForeignFolder(const std::string& root, enDirType type, const CycleValues& cycle)
{
    return app::DatedFolder(root.empty() ? "." : root, type, cycle.Start);
}

bool HandleForeign(const stServer& S, MessageAtHand& message, const StoreContext& context)
{
    // Any handling other than these two keeps the message on the server.
    switch (S.ForeignHanding) {
    case fhDelete:
        return true;
    case fhMoveTo:
        break;
    default:
        return false;
    }
    if (!message.Load())
        return false;
    TLumoMsg& full = message.Message();
    const std::vector<std::string> dangerous = DangerousAttachments(full);
    for (const std::string& name : dangerous)
        context.Log("Veszélyes, rendszerfelülírásra alkalmas fájl (" + name + ") érkezett a " + full.From + " címről.");
    if (!dangerous.empty())
        return true;

    const std::string folder = ForeignFolder(S.ForeignDirRoot, S.ForeignDirType, context.Cycle);
    const std::string mailFile = RebuildMailFile(full, context.TempFolder.Path());
    StagedFiles files(context.FileOps, context.Log, context.Announce, context.Batch);
    files.Add(folder, context.Cycle.CycleStamp + message.Ordinal() + ".eml", mailFile);
    files.Commit();
    return true;
}

std::string RebuildMailFile(TLumoMsg& message, const std::string& tempFolder)
{
    // Removes the copies however the rebuilding ends.
    struct Copies {
        std::vector<std::string> paths;
        // The unlinking sits in a destructor, so it also runs when SaveToFile or FillRawMail
        // raises. Each path is recorded before its file is written, so a half-written file is
        // removed too.
        ~Copies()
        {
            for (const std::string& path : paths)
                ::unlink(path.c_str());
        }
    } copies;

    int number = 0;
    for (TAttachedFile& file : message.AttachedFiles) {
        // Files are numbered 1, 2, ... in attachment order. The attachments' FilePath fields are
        // left pointing at these names afterwards.
        file.FilePath = tempFolder + "attachment-" + std::to_string(++number);
        copies.paths.push_back(file.FilePath);
        file.SaveToFile(file.FilePath);
    }
    message.FillRawMail();
    return mail::msgtext::JoinLines(message.RawMail);
}

CycleTempFolder::~CycleTempFolder()
{
    Remove();
}

void CycleTempFolder::Remove()
{
    if (path_.empty())
        return;
    std::error_code ignored;
    // Errors are ignored; clearing the path lets a later Path make a fresh folder.
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
}

const std::string& CycleTempFolder::Path()
{
    if (path_.empty()) {
        std::string pattern = lumo_GetTempPath() + "vendalorn-XXXXXX";
        // mkdtemp replaces the six X in the string's own buffer, so pattern then holds the created
        // folder's name.
        if (::mkdtemp(pattern.data()) == nullptr)
            throw QorvExceptSys(errno, QorvErrPos("receive/ForeignMail", "CycleTempFolder::Path"), StrVector(pattern));
        // The trailing slash lets callers append file names directly, as RebuildMailFile does.
        path_ = pattern + "/";
    }
    return path_;
}

}  // namespace receive
