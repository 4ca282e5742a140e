// Selvaro's XML store on any "qorvsrv.xml": reading, listing and writing
// parameters may fail with a result code, never crash.
#include "FuzzFiles.h"

#include "selvaro/XmlParamStore.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::WriteInput("qorvsrv.xml", data, size);
    const std::string& folder = fuzzsupport::PrivateFolder();
    std::string value;
    XmlParamStore(folder).Read("port", value);
    std::vector<std::string> services;
    XmlParamStore(folder, "databases").ListServices(services);
    XmlParamStore(folder, "databases/main").Read("user", value);
    XmlParamStore(folder).Write("port", "5432");
    XmlParamStore(folder, "databases").AddService("fuzz");
    return 0;
}
