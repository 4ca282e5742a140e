#pragma once

#include "qorvutils/IniHandler.h"

#include <string>

// The INI handler.
//
// File syntax (read line by line): "[name]" opens a section; "key=value" sets a
// key; lines starting with ";" are comments. Lines are written with CR LF and
// the file text ends with one NUL byte. With a coder and the coded flag the
// whole text is enciphered. Saving writes "<name up to its last dot>.tmp",
// flushes it to disk and renames it onto the file, so the file is replaced in
// one step or not at all.
//
// Errors: QorvIniExcept 550 (file missing), 2 (file unreadable), 551/552
// (missing section/key with ihoThrowMissing); QorvFileExcept 702 (save failed).
class IniHandlerEx : public IniHandler {
public:
    // Loads the file at once. Without a coder the handler makes and owns an
    // xTextCoder; it never owns a coder it is given. A given coder must keep
    // its key while the handler uses it: an unchanged file is not deciphered
    // again.
    IniHandlerEx(std::string fileName, IHOptions options, BaseTextCoder* coder, bool coded);
    ~IniHandlerEx() override;

    std::string GetValue(const std::string& section, const std::string& key, const std::string& defaultValue) override;
    void SetValue(const std::string& section, const std::string& key, const std::string& value) override;
    void GetText(std::string& text) override;
    void DeleteSection(const std::string& section) override;
    void DeleteKey(const std::string& section, const std::string& key) override;
    bool SectionExists(const std::string& section) override;
    bool KeyExists(const std::string& section, const std::string& key) override;
    void Load() override;
    void Save() override;
    void Clear() override;
    std::string GetFileName() override;
    IniListType& GetList() override;
    IHOptions GetOptions() override;
    BaseTextCoder* GetCoder() override;
    void SetCoder(BaseTextCoder* coder) override;
    bool IsCoded() override;
    void SetCoded(bool coded) override;

    // The temporary file Save writes before moving it onto fileName.
    static std::string TempFileName(const std::string& fileName);
    // Writes bytes and the terminating NUL byte to TempFileName(fileName),
    // flushes them to disk and renames the file onto fileName; a new file is
    // readable by its owner only. Raises QorvFileExcept 702.
    static void WriteStored(const std::string& fileName, const std::string& bytes, bool createDirs);
    // The stored text of a file's bytes: a plain text ends at its first NUL
    // byte; an enciphered one may hold zero bytes, so only the terminating
    // NUL at its end is dropped.
    static std::string StoredText(std::string fileBytes, bool coded);
    // Parses INI text into a list, names upper-cased when asked. With lines,
    // also notes where each name stands (counted from 1): a key's line under
    // its section and key, a section header's under its section and "".
    static IniListType Parse(const std::string& text, bool upperNames,
                             std::map<std::string, std::map<std::string, std::size_t>>* lines = nullptr);
    // Renders a list as the file text (before enciphering).
    static std::string Render(const IniListType& list);

private:
    std::string Name(const std::string& name) const;
    std::string ReadFileBytes();

    BaseTextCoder* coder_ = nullptr;
    IHOptions options_;
    bool ownsCoder_ = false;
    bool upperNames_ = false;
    bool coded_ = false;
    std::string fileName_;
    IniListType list_;
    // The file's bytes as last loaded or saved, and whether list_ is still
    // exactly what they hold.
    std::string fileBytes_;
    bool listIsFile_ = false;
};
