/*
 * Adds two-half unsigned numbers, carrying from the low half into the high half and raising code
 * 12 instead of wrapping; orders them by the high half first.
 */
#include "qorvutils/qvULonglong.h"

#include "qorvutils/QorvExcept.h"

namespace {

constexpr char kModule[] = "GenModules/QorvUtils/qvLongLong";
constexpr char kAddFunction[] = "qvULonglong::operator +=";

}  // namespace

qvULonglong& qvULonglong::operator+=(const qvULonglong& addend)
{
    if (kHalfMax - high_ < addend.high_)
        throw QorvExceptBaseArg(12, QorvErrPos(kModule, kAddFunction, 64), StrVector() << high_ << addend.high_);
    high_ += addend.high_;
    if (kHalfMax - low_ >= addend.low_) {
        low_ += addend.low_;
        return *this;
    }
    if (high_ != kHalfMax) {
        high_ += 1;
        // Carry case: a low half of 0xFFFFFFF0 plus 0x20 leaves 0x10 here, and one is carried into
        // the high half.
        low_ = addend.low_ - (kHalfMax - low_) - 1;
        return *this;
    }
    throw QorvExceptBaseArg(12, QorvErrPos(kModule, kAddFunction, 70), StrVector() << high_ << addend.high_);
}

bool qvULonglong::operator>(const qvULonglong& other) const
{
    return high_ > other.high_ || (high_ == other.high_ && low_ > other.low_);
}
