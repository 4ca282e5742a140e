#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// One field value of a data set's current record.
class DataSetField {
public:
    explicit DataSetField(std::string value) : value_(std::move(value)) {}
    // The value as text; a field that the record leaves out (a null value) gives "".
    const std::string& AsString() const { return value_; }

private:
    std::string value_;
};

// A client data set read from the XML form of its file:
//
//   <DATAPACKET Version="2.0">
//     <METADATA><FIELDS><FIELD attrname="NAME" fieldtype="string" WIDTH="20"/>...</FIELDS></METADATA>
//     <ROWDATA><ROW NAME="Smith" .../>...</ROWDATA>
//   </DATAPACKET>
//
// Each ROW carries one attribute per field. Attribute values are taken byte for
// byte (no character-set conversion); the usual XML entities are resolved.
// Only reading is offered: set FileName, make the set active (which loads the
// file), go to the first record and ask for fields by name.
class DataSet {
public:
    void SetFileName(std::string fileName) { fileName_ = std::move(fileName); }
    const std::string& FileName() const { return fileName_; }

    // Making the set active loads FileName; a file that cannot be read or is not
    // a data packet raises DatabaseError and leaves the set inactive. Making it
    // inactive drops the loaded records.
    void SetActive(bool active);
    bool Active() const { return active_; }

    // Goes to the first record (also of an empty set, which then has none).
    void First();
    std::size_t RecordCount() const { return rows_.size(); }

    // The named field of the current record; names match without regard to case.
    // An unknown name, or an inactive set, raises DatabaseError. An empty set
    // gives "" for a known field.
    DataSetField FieldByName(const std::string& name) const;

private:
    void Load();

    std::string fileName_;
    bool active_ = false;
    std::vector<std::string> fields_;
    std::vector<std::vector<std::string>> rows_;  // one value per field, in field order
    std::size_t current_ = 0;
};

}  // namespace platform
