#pragma once

// Results of the two parameter stores; the exports turn every non-zero one
// into their read or write failure code.
namespace selvaro {

constexpr int kStoreOk = 0;
// A registry key could not be opened or created, or a value read or written.
constexpr int kStoreRegistryFailure = 10047;
// The XML file could not be loaded or lacks its structure, a node or attribute
// is missing, a service element could not be added, or a registry value has no data.
constexpr int kStoreMissing = 10059;
// The XML file could not be saved.
constexpr int kStoreSaveFailure = 10006;

}  // namespace selvaro
