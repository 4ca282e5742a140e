#pragma once

#include "textcoders/BaseTextCoder.h"

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>

// Options of an INI handler.
enum _ihOption : std::uint8_t {
    ihoAllowNoFile,   // a file that cannot be opened starts the handler empty
    ihoCreateDir,     // the folder need not exist; saving creates it
    ihoSyncFile,      // re-load before every read, save after every change
    ihoThrowMissing,  // GetValue raises for a missing name when its default is empty
    ihoUpperNames,    // section and key names are stored and looked up in upper case
};

// A set of _ihOption values.
class IHOptions {
public:
    IHOptions() = default;
    IHOptions(std::initializer_list<_ihOption> options)
    {
        for (_ihOption option : options)
            *this << option;
    }

    bool Contains(_ihOption option) const { return (bits_ & Bit(option)) != 0; }
    IHOptions& operator<<(_ihOption option)
    {
        bits_ = static_cast<std::uint8_t>(bits_ | Bit(option));
        return *this;
    }
    IHOptions& operator>>(_ihOption option)
    {
        bits_ = static_cast<std::uint8_t>(bits_ & ~Bit(option));
        return *this;
    }
    bool operator==(const IHOptions&) const = default;

private:
    static std::uint8_t Bit(_ihOption option) { return static_cast<std::uint8_t>(1u << option); }

    std::uint8_t bits_ = 0;
};

// Keys to values of one section, and sections by name; both ordered byte-wise.
using IniSectListType = std::map<std::string, std::string>;
using IniListType = std::map<std::string, IniSectListType>;

// An INI-style settings file held in memory, optionally stored enciphered as a
// whole with a text coder. See IniHandlerEx for the one implementation.
class IniHandler {
public:
    IniHandler() = default;
    IniHandler(const IniHandler&) = delete;
    IniHandler& operator=(const IniHandler&) = delete;
    virtual ~IniHandler() = default;

    virtual std::string GetValue(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) = 0;
    virtual void SetValue(const std::string& section, const std::string& key, const std::string& value) = 0;
    // The file text as Save writes it, before enciphering.
    virtual void GetText(std::string& text) = 0;
    virtual void DeleteSection(const std::string& section) = 0;
    virtual void DeleteKey(const std::string& section, const std::string& key) = 0;
    virtual bool SectionExists(const std::string& section) = 0;
    virtual bool KeyExists(const std::string& section, const std::string& key) = 0;
    virtual void Load() = 0;
    virtual void Save() = 0;
    virtual void Clear() = 0;
    virtual std::string GetFileName() = 0;
    virtual IniListType& GetList() = 0;
    virtual IHOptions GetOptions() = 0;
    virtual BaseTextCoder* GetCoder() = 0;
    virtual void SetCoder(BaseTextCoder* coder) = 0;
    virtual bool IsCoded() = 0;
    virtual void SetCoded(bool coded) = 0;
};
