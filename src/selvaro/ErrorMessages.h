#pragma once

namespace selvaro {

// The text of a result code; "Ismeretlen hiba!" for a code below 0 or above 10.
const char* ErrorMessage(int code);

}  // namespace selvaro
