// The data-set reader of the "XML_DB_ENV" source on any file: it may refuse
// the file with a database error, never crash.
#include "FuzzFiles.h"

#include "platform/DataSet.h"
#include "platform/PlatformError.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    platform::DataSet dataSet;
    dataSet.SetFileName(fuzzsupport::WriteInput("data.xml", data, size));
    try {
        dataSet.SetActive(true);
        dataSet.First();
        dataSet.FieldByName("NAME").AsString();
    } catch (const platform::Error&) {
    }
    return 0;
}
