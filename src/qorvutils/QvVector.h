#pragma once

#include <cstddef>
#include <vector>

#include "qorvutils/QorvExceptBase.h"

// A vector whose indexed access, by [] and by at(), is checked: an index at or
// beyond the end raises QvVectorExcept instead of reading foreign memory.
template <typename T>
class QvVector : public std::vector<T> {
public:
    using std::vector<T>::vector;
    QvVector() = default;
    QvVector(const std::vector<T>& other) : std::vector<T>(other) {}

    T& at(std::size_t index)
    {
        Check(index);
        return std::vector<T>::operator[](index);
    }
    const T& at(std::size_t index) const
    {
        Check(index);
        return std::vector<T>::operator[](index);
    }
    T& operator[](std::size_t index) { return at(index); }
    const T& operator[](std::size_t index) const { return at(index); }

private:
    void Check(std::size_t index) const
    {
        if (index >= this->size())
            throw QvVectorExcept();
    }
};
