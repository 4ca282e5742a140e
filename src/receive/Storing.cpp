/*
 * Stores a message matched to an inbox as one StagedFiles set, so its subject, body and attachment
 * files appear together or not at all, and then records the inbox's enabled processes. Attachments
 * are chosen by the preserved-names pairs taken from the body, or, when there are none, by the
 * inbox's attachment rules, named with the base and each rule's extension.
 */
#include "receive/Storing.h"

#include "app/PreservedNames.h"
#include "datacoders/FileDataHandler.h"
#include "receive/SafeName.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

namespace receive {

namespace {

// The attachment each of B's rules picks, by target extension in the order
// the extensions first appear: a later rule with the same extension replaces
// what an earlier one picked.
std::vector<std::pair<std::string, const TAttachedFile*>> PickByRules(const TLumoMsg& message, const stInBox& B,
                                                                      const std::string& base,
                                                                      const StoreContext& context)
{
    std::vector<std::string> names;
    for (const TAttachedFile& file : message.AttachedFiles)
        names.push_back(file.FileName);

    std::vector<std::pair<std::string, const TAttachedFile*>> picked;
    for (const stAttachment& R : B.Attachments) {
        const std::string target = B.Dir + "/" + base + "." + R.Ext;
        std::string first;
        switch (FileDataHandler::FindByMask(names, R.Name, first)) {
        case FileDataHandler::kOk:
            break;
        // Several matches are logged, but the name FindByMask gives back is still used. A bad
        // mask, or no match, skips the rule.
        case FileDataHandler::kSeveral:
            context.Log("Több a " + R.Name + " maszknak megfelő is létezik! (" + target + ")");
            break;
        case FileDataHandler::kMaskError:
            context.Log("A " + R.Name + " maszk hibás! (" + target + ")");
            continue;
        default:
            context.Log("A " + R.Name + " maszknak megfelő nem létezik! (" + target + ")");
            continue;
        }
        const TAttachedFile* chosen = nullptr;
        for (const TAttachedFile& file : message.AttachedFiles) {
            if (file.FileName == first) {
                chosen = &file;
                break;
            }
        }
        if (chosen == nullptr)
            continue;
        // Rules for "txt", "pdf" and then "txt" again give two files, in the order txt, pdf, with
        // the txt file from the last rule.
        auto same = std::find_if(picked.begin(), picked.end(), [&](const auto& entry) { return entry.first == R.Ext; });
        if (same != picked.end())
            same->second = chosen;
        else
            picked.emplace_back(R.Ext, chosen);
    }
    return picked;
}

}  // namespace

bool StoreMatched(MessageAtHand& message, const stInBox& B, const StoreContext& context, ProcessMap& processes)
{
    const std::string base = context.Cycle.CycleStamp + message.Ordinal();
    StagedFiles files(context.FileOps, context.Log, context.Announce, context.Batch);

    // The subject is staged before Load because it needs only the listed headers.
    if (!B.SubjectFileExt.empty())
        files.Add(B.Dir, base + "." + B.SubjectFileExt, message.Message().Subject);
    // On a failed load nothing is committed: the set's destructor removes what was staged, and no
    // process is recorded.
    if (!message.Load())
        return false;
    const TLumoMsg& full = message.Message();
    std::string body = message.BodyText();
    const std::vector<stNamePair> preserved = app::TakePreservedNames(body);
    if (!B.BodyFileExt.empty())
        files.Add(B.Dir, base + "." + B.BodyFileExt, body);

    if (preserved.empty()) {
        for (const auto& [ext, file] : PickByRules(full, B, base, context))
            files.Add(B.Dir, base + "." + ext, file->Body);
    } else {
        // Each pair names the attachment it travelled as; every attachment a
        // pair names is stored under the pair's name, each attachment once.
        std::set<const TAttachedFile*> taken;
        for (const stNamePair& pair : preserved) {
            for (const TAttachedFile& file : full.AttachedFiles) {
                // Pairs find attachments by the name they travelled as. An attachment already
                // taken is skipped, so a second pair with the same value takes the next attachment
                // of that name, if there is one.
                if (file.FileName != pair.Value || taken.count(&file))
                    continue;
                taken.insert(&file);
                const std::string name = SafeFileName(pair.Name, base + ".dat");
                if (name != pair.Name)
                    context.Log("Nem biztonságos fájlnév (" + Printable(pair.Name) + ") helyett: " + B.Dir + "/" +
                                name);
                files.Add(B.Dir, name, file.Body);
                break;
            }
        }
    }

    // Commit raises on failure, so processes are recorded only for a message whose files are all
    // in place.
    files.Commit();
    for (const stProcess& process : B.Processes)
        if (process.CallType != pcDisabled)
            processes.emplace(process.Name, process.CallType);
    return true;
}

}  // namespace receive
