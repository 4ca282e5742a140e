#pragma once

#include <tinyxml.h>

#include <string>
#include <string_view>
#include <vector>

// Parameters kept as attributes in the server's "qorvsrv.xml":
//   <serverparams>
//     <qorvsrv .../>                       the server's parameters
//     <databases> <name .../> ... </databases>   one element per service
//   </serverparams>
// The file is read in tinyxml's single-byte legacy mode, and everything else it
// holds is written back with it. The store never creates the file or its
// structure; it adds service elements and attributes only.
class XmlParamStore {
public:
    // folder ends in "/". nodePath "qorvsrv" addresses the server's element,
    // "databases/<service>" a service's element; "databases" alone serves
    // ListServices and AddService.
    explicit XmlParamStore(const std::string& folder, std::string_view nodePath = "qorvsrv");
    XmlParamStore(const XmlParamStore&) = delete;
    XmlParamStore& operator=(const XmlParamStore&) = delete;

    int Read(std::string_view name, std::string& value);
    // Sets the attribute and saves the file.
    int Write(std::string_view name, std::string_view value);
    int ListServices(std::vector<std::string>& names);
    // Appends an empty element of that name to the services and saves the file.
    int AddService(const std::string& name);

private:
    int Load();
    TiXmlElement* FindNode();
    int Save() const;

    std::string filePath_;
    std::string nodePath_;
    TiXmlDocument document_;
    bool loaded_ = false;
    TiXmlElement* serverElement_ = nullptr;
    TiXmlElement* servicesElement_ = nullptr;
};
