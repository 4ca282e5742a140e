#include "platform/DataSet.h"

#include "platform/PlatformError.h"

#include <tinyxml.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace platform {

namespace {

bool SameNameIgnoringCase(const std::string& a, const std::string& b)
{
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

}  // namespace

void DataSet::SetActive(bool active)
{
    if (active == active_)
        return;
    if (active) {
        Load();
        active_ = true;
        current_ = 0;
    } else {
        active_ = false;
        fields_.clear();
        rows_.clear();
        current_ = 0;
    }
}

void DataSet::First()
{
    current_ = 0;
}

void DataSet::Load()
{
    fields_.clear();
    rows_.clear();

    // Only a regular file: the parser would take a folder's reported size as its length.
    std::error_code error;
    if (!std::filesystem::is_regular_file(fileName_, error))
        throw DatabaseError("Cannot load data set file '" + fileName_ + "': not a readable file");

    TiXmlDocument document;
    // Legacy mode keeps every byte of the values as it stands in the file.
    if (!document.LoadFile(fileName_, TIXML_ENCODING_LEGACY)) {
        std::string reason = document.ErrorDesc();
        if (document.ErrorRow() > 0)
            reason += " (line " + std::to_string(document.ErrorRow()) + ", column "
                + std::to_string(document.ErrorCol()) + ")";
        throw DatabaseError("Cannot load data set file '" + fileName_ + "': " + reason);
    }

    const TiXmlElement* packet = document.RootElement();
    if (!packet || std::string(packet->Value()) != "DATAPACKET")
        throw DatabaseError("'" + fileName_ + "' is not a data set file: DATAPACKET missing");

    const TiXmlElement* fieldList = nullptr;
    if (const TiXmlElement* metadata = packet->FirstChildElement("METADATA"))
        fieldList = metadata->FirstChildElement("FIELDS");
    if (!fieldList)
        throw DatabaseError("'" + fileName_ + "' is not a data set file: METADATA/FIELDS missing");

    for (const TiXmlElement* field = fieldList->FirstChildElement("FIELD"); field;
         field = field->NextSiblingElement("FIELD")) {
        const char* name = field->Attribute("attrname");
        if (!name || !*name)
            throw DatabaseError("'" + fileName_ + "' has a FIELD without attrname");
        fields_.emplace_back(name);
    }

    if (const TiXmlElement* rowData = packet->FirstChildElement("ROWDATA")) {
        for (const TiXmlElement* row = rowData->FirstChildElement("ROW"); row;
             row = row->NextSiblingElement("ROW")) {
            std::vector<std::string> values;
            values.reserve(fields_.size());
            for (const std::string& name : fields_) {
                const char* value = row->Attribute(name.c_str());
                values.emplace_back(value ? value : "");
            }
            rows_.push_back(std::move(values));
        }
    }
}

DataSetField DataSet::FieldByName(const std::string& name) const
{
    if (!active_)
        throw DatabaseError("Cannot perform this operation on a closed dataset");
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (SameNameIgnoringCase(fields_[i], name))
            return DataSetField(current_ < rows_.size() ? rows_[current_][i] : std::string());
    }
    throw DatabaseError("Field '" + name + "' not found");
}

}  // namespace platform
