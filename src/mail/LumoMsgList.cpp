/*
 * Keeps the messages in a vector of unique pointers, so the list owns each one, and Put, Delete,
 * Remove and Clear free what they drop. Every method that takes an index checks it first and
 * throws platform::Error naming the bad index.
 */
#include "mail/LumoMsg.h"

#include "platform/PlatformError.h"

#include <algorithm>

namespace {

[[noreturn]] void IndexError(int index)
{
    throw platform::Error("List index out of bounds (" + std::to_string(index) + ")");
}

}  // namespace

TLumoMsg& TLumoMsgList::Items(int index) const
{
    if (index < 0 || index >= Count())
        IndexError(index);
    return *items_[static_cast<std::size_t>(index)];
}

void TLumoMsgList::Put(int index, std::unique_ptr<TLumoMsg> message)
{
    if (index < 0 || index >= Count())
        IndexError(index);
    items_[static_cast<std::size_t>(index)] = std::move(message);
}

int TLumoMsgList::Add(std::unique_ptr<TLumoMsg> message)
{
    items_.push_back(std::move(message));
    return Count() - 1;
}

void TLumoMsgList::Insert(int index, std::unique_ptr<TLumoMsg> message)
{
    // The index may equal Count, which appends: with three messages, 3 is accepted and 4 throws.
    if (index < 0 || index > Count())
        IndexError(index);
    items_.insert(items_.begin() + index, std::move(message));
}

int TLumoMsgList::IndexOf(const TLumoMsg* message) const
{
    // Matches by address, not by content, so an equal copy of a listed message is not found.
    const auto found =
        std::find_if(items_.begin(), items_.end(), [message](const auto& item) { return item.get() == message; });
    return found == items_.end() ? -1 : static_cast<int>(found - items_.begin());
}

void TLumoMsgList::Delete(int index)
{
    if (index < 0 || index >= Count())
        IndexError(index);
    items_.erase(items_.begin() + index);
}

int TLumoMsgList::Remove(const TLumoMsg* message)
{
    const int index = IndexOf(message);
    if (index >= 0)
        Delete(index);
    return index;
}

void TLumoMsgList::Clear()
{
    // Frees the messages one at a time, last first.
    while (!items_.empty())
        items_.pop_back();
}
