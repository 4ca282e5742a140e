/*
 * Pass-through defaults for the coder interface; IsOk returns the stored flag.
 */
#include "textcoders/BaseTextCoder.h"

std::string BaseTextCoder::Encode(std::string text)
{
    return text;
}

std::string BaseTextCoder::Decode(std::string text)
{
    return text;
}

bool BaseTextCoder::IsOk()
{
    return Ok;
}
