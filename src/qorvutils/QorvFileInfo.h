#pragma once

#include <cstdint>
#include <string>

#include "qorvutils/QorvDateTime.h"
#include "qorvutils/qvULonglong.h"

// One directory entry as the file library reports it. Times are universal time.
struct QorvFileInfo {
    // The library's attribute bits; every other property of an entry is dropped.
    static constexpr std::uint32_t Folder = 1;
    static constexpr std::uint32_t Hidden = 2;    // the name starts with "."
    static constexpr std::uint32_t ReadOnly = 4;  // the owner may not write
    static constexpr std::uint32_t System = 8;    // never set on this platform

    std::string Name;      // the entry's own name
    std::string FullName;  // the searched folder (with "/") and the name
    qorvDate::QorvDateTime Modified;
    qorvDate::QorvDateTime Created;
    qorvDate::QorvDateTime Accessed;
    qvULonglong Size;
    std::uint32_t Attributes = 0;

    bool IsFolder() const { return (Attributes & Folder) != 0; }
};
