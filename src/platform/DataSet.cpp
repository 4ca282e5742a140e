/*
 * Loads an XML data packet file into memory as a list of field names and a table of string rows,
 * then serves field values of the current record. Loading runs from the file's bytes through a
 * nesting check and a tinyxml parse, then takes names from METADATA/FIELDS and values from the
 * ROWDATA/ROW attributes. SetActive(true) runs the load and marks the set active only afterwards,
 * so FieldByName refuses to work until a load has succeeded.
 */
#include "platform/DataSet.h"

#include "platform/PlatformError.h"
#include "platform/RegularFile.h"
#include "platform/XmlNesting.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace platform {

namespace {

bool SameNameIgnoringCase(const std::string& a, const std::string& b)
{
    // Only ASCII A-Z are folded, so bytes of other character sets compare exactly.
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

// The whole file; a FIFO in its place would hold the worker in open() for
// ever, and a folder reports a size the parser would take as its length.
std::string ReadDataFile(const std::string& fileName)
{
    std::string bytes, reason;
    if (!ReadRegularFile(fileName, bytes, reason))
        throw DatabaseError("Cannot load data set file '" + fileName + "': " + reason);
    return bytes;
}

// Parses the file's bytes as tinyxml loads a file (line ends made LF, legacy
// mode keeping every byte of the values), after checking that its nesting
// cannot overflow the stack.
void Parse(TiXmlDocument& document, std::string bytes, const std::string& fileName)
{
    if (!XmlNestingWithin(bytes, kMaxXmlNesting))
        throw DatabaseError("Cannot load data set file '" + fileName + "': elements nested deeper than " +
                            std::to_string(kMaxXmlNesting) + " levels");
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    // No memory file is opened for an empty buffer, and a null file is reported below as "Document
    // empty".
    const std::unique_ptr<std::FILE, Closer> file(bytes.empty() ? nullptr
                                                                : ::fmemopen(bytes.data(), bytes.size(), "rb"));
    if (!file || !document.LoadFile(file.get(), TIXML_ENCODING_LEGACY)) {
        std::string reason = file ? document.ErrorDesc() : "Document empty";
        if (document.ErrorRow() > 0)
            reason += " (line " + std::to_string(document.ErrorRow()) + ", column " +
                      std::to_string(document.ErrorCol()) + ")";
        throw DatabaseError("Cannot load data set file '" + fileName + "': " + reason);
    }
}

}  // namespace

void DataSet::SetActive(bool active)
{
    // Setting the same state again does nothing, so a second activation does not reload the file.
    if (active == active_)
        return;
    if (active) {
        // Load throws before active_ changes, so a failed load leaves the set inactive.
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

    TiXmlDocument document;
    Parse(document, ReadDataFile(fileName_), fileName_);
    const TiXmlElement* packet = document.RootElement();
    if (!packet || std::string(packet->Value()) != "DATAPACKET")
        throw DatabaseError("'" + fileName_ + "' is not a data set file: DATAPACKET missing");

    const TiXmlElement* fieldList = nullptr;
    if (const TiXmlElement* metadata = packet->FirstChildElement("METADATA"))
        fieldList = metadata->FirstChildElement("FIELDS");
    if (!fieldList)
        throw DatabaseError("'" + fileName_ + "' is not a data set file: METADATA/FIELDS missing");

    // The order of FIELD elements fixes the column order of every row.
    for (const TiXmlElement* field = fieldList->FirstChildElement("FIELD"); field;
         field = field->NextSiblingElement("FIELD")) {
        const char* name = field->Attribute("attrname");
        if (!name || !*name)
            throw DatabaseError("'" + fileName_ + "' has a FIELD without attrname");
        fields_.emplace_back(name);
    }

    // A packet without ROWDATA loads as a set with fields and no records.
    if (const TiXmlElement* rowData = packet->FirstChildElement("ROWDATA")) {
        for (const TiXmlElement* row = rowData->FirstChildElement("ROW"); row; row = row->NextSiblingElement("ROW")) {
            std::vector<std::string> values;
            values.reserve(fields_.size());
            // Values are looked up by declared field name. ROW attributes not in FIELDS are
            // ignored, and a missing one becomes "". With fields NAME and CITY, <ROW
            // NAME="Smith"/> gives {"Smith", ""}.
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
    // The first case-blind match wins. When current_ is past the last row (an empty set), a known
    // field gives "".
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (SameNameIgnoringCase(fields_[i], name))
            return DataSetField(current_ < rows_.size() ? rows_[current_][i] : std::string());
    }
    throw DatabaseError("Field '" + name + "' not found");
}

}  // namespace platform
