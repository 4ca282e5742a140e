/*
 * Reads and writes parameters as attributes of one element of qorvsrv.xml. Every public call first
 * runs Load, which parses the file once and keeps pointers to the server and services elements.
 * Later calls work on that in-memory document, and Read and Write find their element through
 * FindNode. Writes change the document, then Save replaces the whole file with it.
 */
#include "selvaro/XmlParamStore.h"

#include "selvaro/ReplaceFile.h"
#include "selvaro/StoreResult.h"
#include "selvaro/Text.h"
#include "selvaro/XmlFile.h"

using namespace selvaro;

namespace {

constexpr std::string_view kServicesNode = "databases";

bool IsAsciiLetter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// tinyxml writes element and attribute names as they stand, so a name it
// would not read back ("my db", "<x>") would leave a file no operation can
// load again. These are the names its parser accepts.
bool IsXmlName(std::string_view name)
{
    if (name.empty())
        return false;
    const auto first = static_cast<unsigned char>(name.front());
    // The first byte must be a letter, "_" or a byte from 128 up; digits, "-", "." and ":" are
    // allowed only after it, so "1db" is refused.
    if (!IsAsciiLetter(first) && first < 0x80 && first != '_')
        return false;
    for (const char c : name.substr(1)) {
        const auto byte = static_cast<unsigned char>(c);
        const bool ok = IsAsciiLetter(byte) || (byte >= '0' && byte <= '9') || byte >= 0x80 || byte == '_' ||
                        byte == '-' || byte == '.' || byte == ':';
        if (!ok)
            return false;
    }
    return true;
}

}  // namespace

// The node path is lower-cased, so "Databases/Main" finds the element main; an empty one means the
// server's element.
XmlParamStore::XmlParamStore(const std::string& folder, std::string_view nodePath)
    : filePath_(folder + "qorvsrv.xml"), nodePath_(ToLowerAscii(nodePath.empty() ? "qorvsrv" : nodePath))
{
}

int XmlParamStore::Load()
{
    // Once loaded, the file is not read again, so changes others make to it afterwards are not
    // seen by this store.
    if (loaded_)
        return kStoreOk;
    if (!LoadXmlFile(document_, filePath_))
        return kStoreMissing;
    TiXmlElement* top = document_.FirstChildElement("serverparams");
    if (top == nullptr)
        return kStoreMissing;
    serverElement_ = top->FirstChildElement("qorvsrv");
    servicesElement_ = top->FirstChildElement(std::string(kServicesNode).c_str());
    if (serverElement_ == nullptr || servicesElement_ == nullptr)
        return kStoreMissing;
    loaded_ = true;
    return kStoreOk;
}

// Only elements count as services: a comment whose text is a service's name
// must neither be taken for it nor hide it.
TiXmlElement* XmlParamStore::FindNode()
{
    // "databases/main" gives service "main"; "databases" alone, or any other path but "qorvsrv",
    // gives null.
    if (nodePath_.size() > kServicesNode.size() && nodePath_.starts_with(kServicesNode) &&
        nodePath_[kServicesNode.size()] == '/') {
        const std::string service = nodePath_.substr(kServicesNode.size() + 1);
        return servicesElement_->FirstChildElement(service.c_str());
    }
    return nodePath_ == "qorvsrv" ? serverElement_ : nullptr;
}

int XmlParamStore::Save() const
{
    const bool saved = ReplaceFile(filePath_, [this](std::FILE* file) { return document_.SaveFile(file); });
    return saved ? kStoreOk : kStoreSaveFailure;
}

int XmlParamStore::Read(std::string_view name, std::string& value)
{
    value.clear();
    if (const int loaded = Load(); loaded != kStoreOk)
        return loaded;
    const TiXmlElement* node = FindNode();
    if (node == nullptr)
        return kStoreMissing;
    // Attribute names are looked up lower-cased, matching how Write stores them.
    const char* found = node->Attribute(ToLowerAscii(name).c_str());
    if (found == nullptr)
        return kStoreMissing;
    value = found;
    return kStoreOk;
}

int XmlParamStore::Write(std::string_view name, std::string_view value)
{
    if (const int loaded = Load(); loaded != kStoreOk)
        return loaded;
    TiXmlElement* node = FindNode();
    const std::string attribute = ToLowerAscii(name);
    // Both checks come before any change, so a refused write leaves the document and the file
    // untouched.
    if (node == nullptr || !IsXmlName(attribute))
        return kStoreMissing;
    node->SetAttribute(attribute, std::string(value));
    return Save();
}

int XmlParamStore::ListServices(std::vector<std::string>& names)
{
    names.clear();
    if (const int loaded = Load(); loaded != kStoreOk)
        return loaded;
    for (const TiXmlElement* service = servicesElement_->FirstChildElement(); service != nullptr;
         service = service->NextSiblingElement()) {
        names.emplace_back(service->Value());
    }
    return kStoreOk;
}

int XmlParamStore::AddService(const std::string& name)
{
    const TiXmlElement service(name);
    if (const int loaded = Load(); loaded != kStoreOk)
        return loaded;
    // An invalid name is refused before insertion, and the file is saved only after a successful
    // insert.
    if (!IsXmlName(name) || servicesElement_->InsertEndChild(service) == nullptr)
        return kStoreMissing;
    return Save();
}
